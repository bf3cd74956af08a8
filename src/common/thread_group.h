#ifndef MIREVAL_COMMON_THREAD_GROUP_H_
#define MIREVAL_COMMON_THREAD_GROUP_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "common/status.h"

namespace mireval {

// Threads started for one owner and released as each ends: a finished thread
// is joined by the next one to finish (or by Wait), so the group holds at most
// one finished thread however many it ran. Thread-safe.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  // Waits for every thread of the group.
  ~ThreadGroup();

  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs `body` on a new thread of the group; fails when no thread can start.
  Status Start(std::function<void()> body);

  // Waits until no thread of the group runs and every one is joined.
  void Wait();

  // Threads started and not yet ended.
  size_t running();

 private:
  void Finish(uint64_t key);

  std::mutex mu_;
  std::condition_variable idle_;
  uint64_t next_key_ = 0;                    // guarded by mu_
  std::map<uint64_t, std::thread> running_;  // guarded by mu_
  std::thread finished_;                     // guarded by mu_; the last to end, not yet joined
};

}  // namespace mireval

#endif  // MIREVAL_COMMON_THREAD_GROUP_H_
