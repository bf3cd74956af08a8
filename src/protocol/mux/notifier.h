#ifndef MIREVAL_PROTOCOL_MUX_NOTIFIER_H_
#define MIREVAL_PROTOCOL_MUX_NOTIFIER_H_

#include <atomic>
#include <chrono>
#include <optional>

#include "common/thread_annotations.h"

namespace mireval::mux {

// A wake-up signal that holds at most one pending wake-up: a Notify() with
// nobody waiting is kept for the next Wait, further ones are merged into it.
// Waiters re-check their condition after every return. Thread-safe.
//
// Notify touches the lock only when somebody sleeps, and signals after
// releasing it, so the woken thread does not block again on the lock.
class Notifier {
 public:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  // Returns whether a thread was asleep in Wait (and is now woken).
  bool Notify() {
    pending_.store(true);
    if (sleepers_.load() == 0) return false;  // seq_cst: see Wait
    {
      // A sleeper between its check of pending_ and its wait holds the lock:
      // taking it here means the signal below cannot be lost.
      MutexLock lock(&mu_);
    }
    cv_.NotifyOne();
    return true;
  }

  // Consumes a pending wake-up without waiting; whether there was one.
  bool TakePending() { return pending_.exchange(false); }

  // Waits for a wake-up, or until `deadline` (never when absent). Consumes
  // the wake-up.
  void Wait(Deadline deadline) {
    if (pending_.exchange(false)) return;
    MutexLock lock(&mu_);
    // seq_cst with Notify: either Notify sees a sleeper, or we see its flag.
    sleepers_.fetch_add(1);
    if (deadline) {
      while (!pending_.load() && cv_.WaitUntil(&mu_, *deadline)) {
      }
    } else {
      while (!pending_.load()) cv_.Wait(&mu_);
    }
    sleepers_.fetch_sub(1);
    pending_.store(false);
  }

 private:
  std::atomic<bool> pending_{false};
  std::atomic<int> sleepers_{0};
  Mutex mu_;
  CondVar cv_;
};

}  // namespace mireval::mux

#endif  // MIREVAL_PROTOCOL_MUX_NOTIFIER_H_
