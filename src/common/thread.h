#ifndef MIREVAL_COMMON_THREAD_H_
#define MIREVAL_COMMON_THREAD_H_

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "common/status.h"

namespace mireval {

// Runs `body` on a new thread held by `*thread`. When the system has no
// thread to give, fails with "cannot start a thread: <reason>", leaves
// `*thread` not joinable and the process running; `body` is then dropped
// without being run. REQUIRES: !thread->joinable().
template <typename Body>
Status StartThread(std::thread* thread, Body&& body) {
  try {
    *thread = std::thread(std::forward<Body>(body));
  } catch (const std::system_error& e) {
    return Status::Error(std::string("cannot start a thread: ") + e.what());
  }
  return Status::Ok();
}

// As StartThread, for a thread nobody joins: the system releases it when
// `body` returns.
template <typename Body>
Status StartDetachedThread(Body&& body) {
  std::thread thread;
  Status started = StartThread(&thread, std::forward<Body>(body));
  if (started.ok()) thread.detach();
  return started;
}

}  // namespace mireval

#endif  // MIREVAL_COMMON_THREAD_H_
