/*
 * Lets a remote call end a wait: the handler registered here sets a flag that stays set, so a Wait
 * that starts after the firing returns at once.
 */
#include "protocol/rpc/control.h"

#include "protocol/rpc/encoding/envelope_records.h"

namespace mireval::rpc {

void DoneSignal::Fire() {
  MutexLock lock(&mu_);
  fired_ = true;
  cv_.NotifyAll();
}

void DoneSignal::Wait() {
  MutexLock lock(&mu_);
  while (!fired_) cv_.Wait(&mu_);
}

bool DoneSignal::fired() {
  MutexLock lock(&mu_);
  return fired_;
}

Status RegisterControl(ServiceRegistry* registry, DoneSignal* done) {
  return registry->Add<bool, EmptyRecord>("Control", "Quit", [done](bool&, EmptyRecord*) {
    done->Fire();
    return Status::Ok();
  });
}

}  // namespace mireval::rpc
