#ifndef MIREVAL_TOOLS_DRIVER_STATE_LOCK_H_
#define MIREVAL_TOOLS_DRIVER_STATE_LOCK_H_

#include <memory>
#include <string>

#include "common/status.h"

namespace mireval::driver {

// An exclusive lock on a state for a command's whole run: flock(2) on the
// file "<state>.lock" beside it, which names the holder's process id. The
// kernel releases the lock when the holder ends in any way, so a killed
// driver never leaves a stale lock; the file itself stays. The descriptor is
// not inherited by the plug-in.
class StateLock {
 public:
  // Takes the lock without waiting. A held lock is refused with
  // "the state PATH is in use by another command (process N) ...".
  static Result<std::unique_ptr<StateLock>> Take(const std::string& state_path);
  ~StateLock();  // releases the lock
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  explicit StateLock(int fd) : fd_(fd) {}
  const int fd_;
};

std::string LockPath(const std::string& state_path);

}  // namespace mireval::driver

#endif  // MIREVAL_TOOLS_DRIVER_STATE_LOCK_H_
