#ifndef MIREVAL_COMMON_THREAD_GROUP_H_
#define MIREVAL_COMMON_THREAD_GROUP_H_

#include <cstddef>
#include <functional>

#include "common/status.h"
#include "common/thread_annotations.h"

namespace mireval {

// Threads started for one owner, each released by the system as it ends
// (none is kept for a later join), however many the group runs. Wait tells
// when all have ended: by then every body returned and everything it
// captured is destroyed. Thread-safe.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  // Waits for every thread of the group.
  ~ThreadGroup();

  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs `body` on a new thread of the group; fails when no thread can start.
  Status Start(std::function<void()> body);

  // Waits until no thread of the group runs.
  void Wait();

  // Threads started whose body has not yet returned.
  size_t running();

 private:
  void Finish() EXCLUDES(mu_);

  Mutex mu_;
  CondVar idle_;
  size_t running_ GUARDED_BY(mu_) = 0;
};

}  // namespace mireval

#endif  // MIREVAL_COMMON_THREAD_GROUP_H_
