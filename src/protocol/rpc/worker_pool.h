#ifndef MIREVAL_PROTOCOL_RPC_WORKER_POOL_H_
#define MIREVAL_PROTOCOL_RPC_WORKER_POOL_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "common/thread_annotations.h"

namespace mireval::rpc {

// Runs every task on a thread of its own, at once and concurrently with the
// tasks still running, reusing threads that finished an earlier task instead
// of starting a new one per task. A finished thread waits up to
// `idle_timeout` for its next task and then ends; at most `max_idle` threads
// wait at a time, the others end as soon as their task returns.
//
// Thread-safe: Run may be called from any thread, also from a task.
class WorkerPool {
 public:
  using Task = std::function<void()>;

  WorkerPool(size_t max_idle, std::chrono::milliseconds idle_timeout);
  // Waits for every task to return and every thread to end (Drain).
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Hands `task` to a waiting thread, or starts one for it. Returns false,
  // and leaves `task` to the caller, when no thread can be started or the
  // pool is draining.
  [[nodiscard]] bool Run(Task& task);

  // Refuses new tasks, wakes the waiting threads and returns once every task
  // returned and every thread ended. REQUIRES: not called from a task.
  void Drain();

  // Threads alive (running a task or waiting for one), and those waiting.
  size_t threads() const;
  size_t idle() const;

 private:
  // A waiting thread's hand-over slot; shared so that the thread handing a
  // task over may signal after the lock is released. `task` is read and
  // written only with the pool's mu_ held (the analysis cannot name that
  // lock from inside the slot).
  struct Slot {
    CondVar wake;
    Task task;
  };

  void Work(std::shared_ptr<Slot> slot) EXCLUDES(mu_);
  // Waits for the next task; false when the thread is to end.
  bool NextTask(const std::shared_ptr<Slot>& slot, Task* task) EXCLUDES(mu_);

  const size_t max_idle_;
  const std::chrono::milliseconds idle_timeout_;

  mutable Mutex mu_;
  CondVar ended_;                                            // a thread ended
  std::vector<std::shared_ptr<Slot>> idle_ GUARDED_BY(mu_);  // last idle last
  size_t threads_ GUARDED_BY(mu_) = 0;
  bool draining_ GUARDED_BY(mu_) = false;
};

}  // namespace mireval::rpc

#endif  // MIREVAL_PROTOCOL_RPC_WORKER_POOL_H_
