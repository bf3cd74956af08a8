#ifndef MIREVAL_PROTOCOL_MUX_RECEIVE_ROLE_H_
#define MIREVAL_PROTOCOL_MUX_RECEIVE_ROLE_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/status.h"
#include "common/thread_annotations.h"
#include "protocol/mux/fd_io.h"
#include "protocol/mux/notifier.h"

namespace mireval::mux::internal {

// Who reads a session's connection. At most one thread holds the role at a
// time; it reads frames and hands each to its stream. A thread that waits
// for the connection (a stream's reader wanting bytes, a writer wanting
// window) takes the role itself when nobody holds it, so the bytes it waits
// for need no thread hand-off; otherwise it sleeps on its own Notifier as a
// registered waiter and the holder wakes it. A thread gives the role back as
// soon as it has what it came for.
//
// The session's background receiver covers the time nobody reads: it takes
// the role at the start, and whenever the role stayed free for a whole
// takeover delay, and gives it back as soon as a waiter registers. So the
// connection is never left unread for longer than about twice that delay,
// however long the last holder stays away.
//
// Thread-safe. mu_ is a leaf: no other lock is taken while it is held.
class ReceiveRole {
 public:
  using Deadline = std::optional<Clock::time_point>;

  static constexpr std::chrono::milliseconds kInterruptPoll{20};

  // `fd` is the connection (not owned). The holder is interrupted through an
  // event descriptor of the role's own; when none can be had (descriptors
  // run out), the holder instead looks again every kInterruptPoll.
  ReceiveRole(int fd, std::chrono::milliseconds takeover_delay);
  ~ReceiveRole();
  ReceiveRole(const ReceiveRole&) = delete;
  ReceiveRole& operator=(const ReceiveRole&) = delete;

  // Takes the role for the calling thread when it is free and the role is
  // not closed; `wake` is the caller's Notifier (null for the background
  // receiver), so Interrupt can find the holder. Otherwise registers `wake`
  // as a waiter (when not null) and returns false.
  bool TakeOrRegister(Notifier* wake) EXCLUDES(mu_);
  void Register(Notifier* wake) EXCLUDES(mu_);
  void Unregister(Notifier* wake) EXCLUDES(mu_);
  // Gives the role back. Wakes `successor` when it is a registered waiter
  // (only compared, never touched otherwise: it may be gone), else, when
  // `wake_a_waiter`, the first waiter, so that it reads on at once.
  // REQUIRES: the calling thread holds the role.
  void Release(bool wake_a_waiter, const Notifier* successor = nullptr) EXCLUDES(mu_);
  // Wakes the first waiter when nobody holds the role.
  void WakeWaiterIfFree() EXCLUDES(mu_);
  bool HeldByThisThread() const;
  bool HasWaiters() const EXCLUDES(mu_);

  // Waits until the connection is readable (true), or returns false when
  // `deadline` passes or the holder is interrupted first. REQUIRES: holds
  // the role.
  Result<bool> WaitReadable(const Deadline& deadline);
  // Makes the holder's WaitReadable return when the holder is the thread
  // sleeping on `wake` (its condition changed from outside).
  void Interrupt(const Notifier* wake) EXCLUDES(mu_);

  // Background receiver: blocks until it is to take the role, and takes it;
  // false once the role is closed.
  bool AwaitBackgroundTurn() EXCLUDES(mu_);

  // No thread takes the role any more; the holder and the background
  // receiver are woken. Then waits until the role is free, unless the
  // calling thread holds it.
  void Close() EXCLUDES(mu_);
  // Frees the event descriptor at once rather than with the role, which
  // streams may keep alive long after. REQUIRES: Close() returned and no
  // thread holds the role.
  void FreeDescriptor() EXCLUDES(mu_);

 private:
  void Take(Notifier* wake) REQUIRES(mu_);
  void WakeHolder() const;

  const int fd_;
  // Set before any thread can take the role; reset (under mu_) only once no
  // thread can hold it again, so the holder reads it without the lock.
  int interrupt_fd_;
  const std::chrono::milliseconds takeover_delay_;

  mutable Mutex mu_;
  CondVar changed_;  // background receiver's sleep; Close's wait for the holder
  bool held_ GUARDED_BY(mu_) = false;
  bool closed_ GUARDED_BY(mu_) = false;
  bool started_ GUARDED_BY(mu_) = false;  // the background receiver took its first turn
  const Notifier* holder_wake_ GUARDED_BY(mu_) = nullptr;
  uint64_t takes_ GUARDED_BY(mu_) = 0;            // times the role was taken
  bool background_idle_ GUARDED_BY(mu_) = false;  // sleeps until the next release
  std::vector<Notifier*> waiters_ GUARDED_BY(mu_);
};

}  // namespace mireval::mux::internal

#endif  // MIREVAL_PROTOCOL_MUX_RECEIVE_ROLE_H_
