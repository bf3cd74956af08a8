#ifndef MIREVAL_PLUGIN_PARENT_H_
#define MIREVAL_PLUGIN_PARENT_H_

#include <sys/types.h>

#include <functional>

#include "common/thread_annotations.h"

namespace mireval::plugin {

// The process that started the plug-in, watched so the plug-in can end when
// that process is gone. Made once, before any thread starts.
//
// Where the system offers process descriptors, `fd()` is one for the parent:
// it becomes readable when the parent ends, with no wake-up before. Else the
// system is asked to send `fallback_signal` when the parent's thread that
// started us ends (the caller blocks that signal in every thread and takes it
// with the others it watches); that thread may end while its process lives
// on, so every wake-up is checked with Gone().
class ParentWatch {
 public:
  // `parent`: getppid() as early as the process could ask, so a parent that
  // ends before the watch is set up is still seen as gone.
  ParentWatch(pid_t parent, int fallback_signal);
  ~ParentWatch();
  ParentWatch(const ParentWatch&) = delete;
  ParentWatch& operator=(const ParentWatch&) = delete;

  // Readable once the parent has ended; -1 when the fallback signal watches.
  int fd() const { return fd_; }
  // True once the parent has ended (the process was handed to another one).
  // Thread-safe.
  bool Gone() const;

 private:
  pid_t parent_;
  int fd_ = -1;
};

// Decides when the process ends by itself: once the process that started it
// is gone and no connection is open. A connection counts from its accept
// until its session has ended, not until the calls it started return (their
// replies could reach nobody). Thread-safe.
class Lifetime {
 public:
  // `end` ends the process; it is called at most once, on the thread whose
  // report made the decision, with no lock held.
  explicit Lifetime(std::function<void()> end) : end_(std::move(end)) {}

  void ConnectionOpened() EXCLUDES(mu_);
  void ConnectionClosed() EXCLUDES(mu_);
  void ParentEnded() EXCLUDES(mu_);

 private:
  // Called with the lock held: whether the process is to end now, which it
  // then is only once.
  bool EndNow() REQUIRES(mu_);

  const std::function<void()> end_;
  Mutex mu_;
  int open_ GUARDED_BY(mu_) = 0;
  bool orphaned_ GUARDED_BY(mu_) = false;
  bool ending_ GUARDED_BY(mu_) = false;
};

}  // namespace mireval::plugin

#endif  // MIREVAL_PLUGIN_PARENT_H_
