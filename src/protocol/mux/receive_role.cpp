#include "protocol/mux/receive_role.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace mireval::mux::internal {
namespace {

// The role the calling thread holds, if any. A thread holds at most one:
// handling a frame never waits for another session's connection.
thread_local const ReceiveRole* held_role = nullptr;

// Milliseconds until `deadline` (-1: none), at most `cap` when `cap` >= 0.
int PollTimeout(const ReceiveRole::Deadline& deadline, int cap) {
  long long left = -1;
  if (deadline) {
    left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    left = std::clamp<long long>(left, 0, 1 << 30);
  }
  if (cap >= 0 && (left < 0 || left > cap)) left = cap;
  return static_cast<int>(left);
}

}  // namespace

ReceiveRole::ReceiveRole(int fd, std::chrono::milliseconds takeover_delay)
    : fd_(fd),
      interrupt_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      takeover_delay_(takeover_delay) {}

ReceiveRole::~ReceiveRole() {
  if (interrupt_fd_ >= 0) ::close(interrupt_fd_);
}

void ReceiveRole::Take(Notifier* wake) {
  held_ = true;
  holder_wake_ = wake;
  ++takes_;
  held_role = this;
}

bool ReceiveRole::TakeOrRegister(Notifier* wake) {
  MutexLock lock(&mu_);
  if (!held_ && !closed_) {
    Take(wake);
    return true;
  }
  if (wake == nullptr) return false;
  waiters_.push_back(wake);
  // The background receiver yields to a waiter at once, not after its next
  // frame: its wait is interrupted and it gives the role to the newest waiter.
  if (held_ && holder_wake_ == nullptr) WakeHolder();
  return false;
}

void ReceiveRole::Register(Notifier* wake) {
  MutexLock lock(&mu_);
  waiters_.push_back(wake);
  if (held_ && holder_wake_ == nullptr) WakeHolder();  // as in TakeOrRegister
}

void ReceiveRole::Unregister(Notifier* wake) {
  MutexLock lock(&mu_);
  auto it = std::find(waiters_.begin(), waiters_.end(), wake);
  if (it != waiters_.end()) waiters_.erase(it);
}

bool ReceiveRole::Release(bool wake_a_waiter, const Notifier* successor, Notifier* waits_instead) {
  bool notify;
  bool handed = false;
  {
    MutexLock lock(&mu_);
    held_ = false;
    holder_wake_ = nullptr;
    held_role = nullptr;
    // Notified under the lock: a registered waiter cannot leave, so its
    // Notifier is alive.
    auto next = std::find(waiters_.begin(), waiters_.end(), successor);
    if (next != waiters_.end()) {
      (*next)->Notify();
      handed = true;
      if (waits_instead != nullptr) waiters_.push_back(waits_instead);
    } else if (wake_a_waiter && !waiters_.empty()) {
      waiters_.back()->Notify();
    }
    // While a thread waits for the socket, nobody reading would stall both
    // sides: with no waiter to read on, the background receiver does.
    const bool asked = !handed && socket_writers_ > 0 && waiters_.empty() && HandOnLocked(true);
    notify = background_idle_ || closed_ || asked;
    background_idle_ = false;
    for (Notifier* closer : closers_) closer->Notify();  // alive while registered
  }
  if (notify) background_wake_.Notify();
  return handed;
}

bool ReceiveRole::HandOnLocked(bool or_background) {
  if (held_ || closed_) return false;
  if (!waiters_.empty()) {
    waiters_.back()->Notify();
    return false;
  }
  if (!or_background || background_asked_) return false;
  background_asked_ = true;
  return true;
}

void ReceiveRole::HandOn(bool or_background) {
  bool notify;
  {
    MutexLock lock(&mu_);
    notify = HandOnLocked(or_background);
  }
  if (notify) background_wake_.Notify();
}

void ReceiveRole::SocketWriterWaits(bool waiting) {
  bool notify;
  {
    MutexLock lock(&mu_);
    socket_writers_ += waiting ? 1 : -1;
    notify = waiting && HandOnLocked(true);
  }
  if (notify) background_wake_.Notify();
}

uint64_t ReceiveRole::takeovers() const {
  MutexLock lock(&mu_);
  return takeovers_;
}

bool ReceiveRole::HeldByThisThread() const { return held_role == this; }

bool ReceiveRole::HasWaiters() const {
  MutexLock lock(&mu_);
  return !waiters_.empty();
}

Result<bool> ReceiveRole::WaitReadable(const Deadline& deadline) {
  for (;;) {
    // Without an event descriptor the second entry is ignored (negative fd)
    // and the wait is cut short instead, so an interrupt is seen late, not lost.
    pollfd fds[2] = {{fd_, POLLIN, 0}, {interrupt_fd_, POLLIN, 0}};
    const int cap = interrupt_fd_ >= 0 ? -1 : static_cast<int>(kInterruptPoll.count());
    int n = ::poll(fds, 2, PollTimeout(deadline, cap));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::Error(std::string("poll: ") + std::strerror(errno));
    }
    if (fds[1].revents != 0) {
      uint64_t count;
      (void)!::read(interrupt_fd_, &count, sizeof count);
      return false;
    }
    // Readable, or an end or error the next read reports.
    return n > 0;
  }
}

void ReceiveRole::WakeHolder() const {
  if (interrupt_fd_ < 0) return;
  const uint64_t one = 1;
  (void)!::write(interrupt_fd_, &one, sizeof one);
}

void ReceiveRole::Interrupt(const Notifier* wake) {
  MutexLock lock(&mu_);
  if (held_ && wake != nullptr && holder_wake_ == wake) WakeHolder();
}

bool ReceiveRole::AwaitBackgroundTurn() {
  bool seen_free = false;
  uint64_t seen_takes = 0;
  uint64_t busy_takes = 0;
  for (;;) {
    Notifier::Deadline wake_at;
    {
      MutexLock lock(&mu_);
      if (closed_) return false;
      if (held_) {
        seen_free = false;
        if (takes_ != busy_takes) {
          // The role changed hands since the last look: the exchange is busy,
          // so look again after a delay rather than be woken at every release.
          busy_takes = takes_;
          wake_at = Clock::now() + takeover_delay_;
        } else {
          // Held throughout a whole delay: sleep until the next release,
          // so an idle session wakes nobody.
          background_idle_ = true;
        }
      } else if (!started_ || background_asked_ || (seen_free && takes_ == seen_takes)) {
        // The start, a writer's request, or free and untaken for a whole
        // delay: nobody reads.
        if (started_ && !background_asked_) ++takeovers_;
        started_ = true;
        background_asked_ = false;
        Take(nullptr);
        return true;
      } else {
        seen_free = true;
        seen_takes = takes_;
        wake_at = Clock::now() + takeover_delay_;
      }
    }
    background_wake_.Wait(wake_at);
  }
}

void ReceiveRole::FreeDescriptor() {
  MutexLock lock(&mu_);
  if (interrupt_fd_ >= 0) ::close(interrupt_fd_);
  interrupt_fd_ = -1;
}

void ReceiveRole::Close() {
  Notifier freed;  // woken by the release that frees the role
  bool wait;
  {
    MutexLock lock(&mu_);
    closed_ = true;
    if (held_) WakeHolder();
    wait = held_ && !HeldByThisThread();
    if (wait) closers_.push_back(&freed);
  }
  background_wake_.Notify();
  while (wait) {
    freed.Wait(std::nullopt);
    MutexLock lock(&mu_);
    wait = held_;  // nobody takes a closed role: once free, it stays so
    if (!wait) closers_.erase(std::find(closers_.begin(), closers_.end(), &freed));
  }
}

}  // namespace mireval::mux::internal
