// Stop: the provider's stop signal, created once on first use and fired by
// Stop. Resource operations do not consult it, so one in progress runs to
// its end.

#include "framework/schema.h"

#include <memory>

namespace mireval::framework {

void StopSignal::Fire() {
  MutexLock lock(&mu_);
  fired_ = true;
  cv_.NotifyAll();
}

bool StopSignal::Fired() const {
  MutexLock lock(&mu_);
  return fired_;
}

bool StopSignal::WaitFor(std::chrono::nanoseconds timeout) const {
  MutexLock lock(&mu_);
  const auto give_up_at = std::chrono::steady_clock::now() + timeout;
  while (!fired_ && cv_.WaitUntil(&mu_, give_up_at)) {
  }
  return fired_;
}

Status Provider::Stop() {
  StopContext()->Fire();
  return Status::Ok();
}

std::shared_ptr<StopSignal> Provider::StopContext() {
  MutexLock lock(&stop_mu_);
  if (stop_ctx_ == nullptr) stop_ctx_ = std::make_shared<StopSignal>();
  return stop_ctx_;
}

bool Provider::Stopped() { return StopContext()->Fired(); }

}  // namespace mireval::framework
