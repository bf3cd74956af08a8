#include "protocol/rpc/worker_pool.h"

#include <algorithm>
#include <utility>

#include "common/thread.h"

namespace mireval::rpc {

WorkerPool::WorkerPool(size_t max_idle, std::chrono::milliseconds idle_timeout)
    : max_idle_(max_idle), idle_timeout_(idle_timeout) {}

WorkerPool::~WorkerPool() { Drain(); }

bool WorkerPool::Run(Task& task) {
  std::shared_ptr<Slot> slot;
  {
    MutexLock lock(&mu_);
    if (draining_) return false;
    if (!idle_.empty()) {
      slot = std::move(idle_.back());
      idle_.pop_back();
      slot->task = std::move(task);
    } else {
      ++threads_;
    }
  }
  if (slot != nullptr) {
    // Signalled outside the lock, so the woken thread does not block on it
    // again; the shared slot outlives this call whatever the thread does.
    slot->wake.NotifyOne();
    return true;
  }
  // A new thread's first task waits in its own slot, so a thread that cannot
  // be started leaves the task with the caller.
  auto fresh = std::make_shared<Slot>();
  fresh->task = std::move(task);
  if (StartDetachedThread([this, fresh] { Work(fresh); }).ok()) return true;
  task = std::move(fresh->task);
  MutexLock lock(&mu_);
  --threads_;
  ended_.NotifyAll();
  return false;
}

void WorkerPool::Work(std::shared_ptr<Slot> slot) {
  Task task;
  {
    MutexLock lock(&mu_);
    task = std::move(slot->task);
    slot->task = nullptr;
  }
  do {
    task();
    task = nullptr;  // what the task holds is released before the thread waits
  } while (NextTask(slot, &task));
  MutexLock lock(&mu_);
  --threads_;
  ended_.NotifyAll();  // under the lock: Drain cannot return before this ends
}

bool WorkerPool::NextTask(const std::shared_ptr<Slot>& slot, Task* task) {
  MutexLock lock(&mu_);
  if (draining_ || idle_.size() >= max_idle_) return false;
  idle_.push_back(slot);
  const auto give_up_at = std::chrono::steady_clock::now() + idle_timeout_;
  while (slot->task == nullptr && !draining_ && slot->wake.WaitUntil(&mu_, give_up_at)) {
  }
  if (slot->task != nullptr) {  // handed over: Run took the slot off the list
    *task = std::move(slot->task);
    slot->task = nullptr;
    return true;
  }
  idle_.erase(std::find(idle_.begin(), idle_.end(), slot));
  return false;
}

void WorkerPool::Drain() {
  MutexLock lock(&mu_);
  draining_ = true;
  for (const std::shared_ptr<Slot>& slot : idle_) slot->wake.NotifyOne();
  while (threads_ != 0) ended_.Wait(&mu_);
}

size_t WorkerPool::threads() const {
  MutexLock lock(&mu_);
  return threads_;
}

size_t WorkerPool::idle() const {
  MutexLock lock(&mu_);
  return idle_.size();
}

}  // namespace mireval::rpc
