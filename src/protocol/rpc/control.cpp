#include "protocol/rpc/control.h"

#include "protocol/rpc/encoding/envelope_records.h"

namespace mireval::rpc {

void DoneSignal::Fire() {
  std::lock_guard<std::mutex> lock(mu_);
  fired_ = true;
  cv_.notify_all();
}

void DoneSignal::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return fired_; });
}

bool DoneSignal::fired() {
  std::lock_guard<std::mutex> lock(mu_);
  return fired_;
}

Status RegisterControl(ServiceRegistry* registry, DoneSignal* done) {
  return registry->Add<bool, EmptyRecord>("Control", "Quit", [done](bool&, EmptyRecord*) {
    done->Fire();
    return Status::Ok();
  });
}

}  // namespace mireval::rpc
