#include "plugin/parent.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace mireval::plugin {
namespace {

// A process descriptor for `pid`, or -1 where the system has none.
int OpenProcess(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

ParentWatch::ParentWatch(pid_t parent, int fallback_signal) : parent_(parent) {
  fd_ = OpenProcess(parent_);  // close-on-exec
  if (fd_ < 0) ::prctl(PR_SET_PDEATHSIG, fallback_signal);
  // A parent that ended before the descriptor or the signal was set up has
  // already handed us on (and the descriptor may name another process):
  // Gone() says so, and the caller asks it once before it starts waiting.
}

ParentWatch::~ParentWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool ParentWatch::Gone() const { return ::getppid() != parent_; }

void Lifetime::ConnectionOpened() {
  MutexLock lock(&mu_);
  ++open_;
}

void Lifetime::ConnectionClosed() {
  bool end = false;
  {
    MutexLock lock(&mu_);
    --open_;
    end = EndNow();
  }
  if (end) end_();
}

void Lifetime::ParentEnded() {
  bool end = false;
  {
    MutexLock lock(&mu_);
    orphaned_ = true;
    end = EndNow();
  }
  if (end) end_();
}

bool Lifetime::EndNow() {
  if (!orphaned_ || open_ > 0 || ending_) return false;
  ending_ = true;
  return true;
}

}  // namespace mireval::plugin
