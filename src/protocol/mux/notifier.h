#ifndef MIREVAL_PROTOCOL_MUX_NOTIFIER_H_
#define MIREVAL_PROTOCOL_MUX_NOTIFIER_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace mireval::mux {

// A wake-up signal that holds at most one pending wake-up: a Notify() with
// nobody waiting is kept for the next Wait, further ones are merged into it.
// Waiters re-check their condition after every return. Thread-safe.
class Notifier {
 public:
  void Notify() {
    std::lock_guard<std::mutex> lock(mu_);
    pending_ = true;
    cv_.notify_one();
  }

  // Waits for a wake-up, or until `deadline` (never when absent). Consumes
  // the wake-up.
  void Wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock<std::mutex> lock(mu_);
    if (deadline) {
      cv_.wait_until(lock, *deadline, [this] { return pending_; });
    } else {
      cv_.wait(lock, [this] { return pending_; });
    }
    pending_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;  // guarded by mu_
};

}  // namespace mireval::mux

#endif  // MIREVAL_PROTOCOL_MUX_NOTIFIER_H_
