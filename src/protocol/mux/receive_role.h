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

// Who reads a session's connection: the whole rule lives here.
//
// At most one thread holds the role (the leader); it reads frames and hands
// each to its stream. A thread that waits for the connection (a stream's
// reader wanting bytes, a writer wanting window) takes the role itself when
// nobody holds it, so the bytes it waits for need no thread hand-off;
// otherwise it sleeps on its own Notifier as a registered waiter (a
// follower) and the leader wakes it. The leader gives the role back after
// each frame.
//
// The hand-back rule, one for every case: a thread that gives the role back
// wakes the newest waiter to read on when (a) input is already buffered, or
// (b) the thread now goes away for an unknown time: a reader that does not
// come straight back to read (HandOn after its Read), or a thread about to
// wait to write (HandOn before that wait). So while anybody waits for the
// connection, either somebody reads it or the reader that left comes
// straight back. A holder that reads only for other streams' sleeping
// readers hands the role to one of them (Release with `successor`), so the
// role follows the bytes (which frames do so is the session's choice).
//
// The background receiver reads when nobody else can: at the start; when a
// thread that waits to write finds no waiter to hand on to, and at every
// release without a waiter while a thread waits for the socket; and, as the
// safety net, whenever the role stayed free and untaken for a whole takeover
// delay. While the role changes hands it looks once per delay rather than
// being woken at every release, so it notices a free role within two delays
// and costs a busy exchange nothing; held for a whole delay, it sleeps until
// the next release, so an idle session wakes nobody. It gives the role back
// as soon as a waiter registers (the registration interrupts its wait). A
// healthy exchange never leaves the role free that long while somebody
// waits (takeovers() counts the times).
//
// Every thread that sleeps here sleeps on a Notifier: a waiter on its own,
// the background receiver and Close on theirs. The event descriptor only
// interrupts the holder's poll, which no Notifier can.
//
// Thread-safe. mu_ is taken after every session and stream lock; while it is
// held, only the lock of a registered waiter's or closer's Notifier is taken
// (Notify, under mu_ so that it cannot unregister and vanish meanwhile) and
// the event descriptor is written.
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
  // `wake_a_waiter` (input is buffered), the newest waiter, so that it reads
  // on at once. Returns whether `successor` was woken; then `waits_instead`
  // (when not null) is registered as a waiter in the same step, so no
  // hand-back can pass between the two unseen. REQUIRES: the calling thread
  // holds the role.
  bool Release(bool wake_a_waiter, const Notifier* successor = nullptr,
               Notifier* waits_instead = nullptr) EXCLUDES(mu_);
  // The calling thread goes away from the connection for an unknown time
  // (it does not hold the role): when nobody holds the role, the newest
  // waiter is woken to read on. With `or_background` (the caller waits to
  // write: for the socket, or for the frame ahead of its own), the
  // background receiver takes the role at
  // once when no waiter can: the connection is read even while every thread
  // writes, so a peer that reads only after its own writes went out is
  // never kept waiting.
  void HandOn(bool or_background = false) EXCLUDES(mu_);
  // A thread starts (true) or ends (false) waiting for the socket to take
  // its bytes. While any does, the role is never left free with nobody to
  // read: starting the wait hands on as HandOn(true) does, and so does every
  // release that finds no waiter.
  void SocketWriterWaits(bool waiting) EXCLUDES(mu_);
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
  // Times the background receiver took the role because it stayed free for
  // a whole takeover delay (its first turn at the start not counted).
  uint64_t takeovers() const EXCLUDES(mu_);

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
  Notifier background_wake_;  // the background receiver's sleep
  bool held_ GUARDED_BY(mu_) = false;
  bool closed_ GUARDED_BY(mu_) = false;
  bool started_ GUARDED_BY(mu_) = false;  // the background receiver took its first turn
  const Notifier* holder_wake_ GUARDED_BY(mu_) = nullptr;
  uint64_t takes_ GUARDED_BY(mu_) = 0;  // times the role was taken
  uint64_t takeovers_ GUARDED_BY(mu_) = 0;
  bool background_asked_ GUARDED_BY(mu_) = false;  // take the role at once
  int socket_writers_ GUARDED_BY(mu_) = 0;         // threads waiting for the socket
  // Wakes the newest waiter, else asks the background receiver; true when
  // the background receiver must be notified.
  bool HandOnLocked(bool or_background) REQUIRES(mu_);
  bool background_idle_ GUARDED_BY(mu_) = false;  // sleeps until the next release
  std::vector<Notifier*> waiters_ GUARDED_BY(mu_);
  std::vector<Notifier*> closers_ GUARDED_BY(mu_);  // Close calls waiting for the holder
};

}  // namespace mireval::mux::internal

#endif  // MIREVAL_PROTOCOL_MUX_RECEIVE_ROLE_H_
