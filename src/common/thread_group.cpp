#include "common/thread_group.h"

#include <utility>

#include "common/thread.h"

namespace mireval {

ThreadGroup::~ThreadGroup() { Wait(); }

Status ThreadGroup::Start(std::function<void()> body) {
  MutexLock lock(&mu_);
  Status started = StartDetachedThread([this, body = std::move(body)]() mutable {
    {
      // What the body captured goes before the group hears of the end.
      std::function<void()> run = std::move(body);
      run();
    }
    Finish();
  });
  if (!started.ok()) return started;
  ++running_;  // under the lock, so the new thread's Finish comes after
  return Status::Ok();
}

void ThreadGroup::Finish() {
  MutexLock lock(&mu_);
  if (--running_ == 0) idle_.NotifyAll();
}

void ThreadGroup::Wait() {
  MutexLock lock(&mu_);
  while (running_ != 0) idle_.Wait(&mu_);
}

size_t ThreadGroup::running() {
  MutexLock lock(&mu_);
  return running_;
}

}  // namespace mireval
