#ifndef MIREVAL_PROTOCOL_MUX_SEND_QUEUE_H_
#define MIREVAL_PROTOCOL_MUX_SEND_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

#include "common/status.h"
#include "common/thread_annotations.h"
#include "protocol/mux/fd_io.h"
#include "protocol/mux/frame.h"

namespace mireval::mux {

// The bounded queue of outgoing frames between the threads that send and the
// session's writer thread. One frame is written at a time, whole, by the
// leader: the thread holding the "writing" mark (the writer thread, or a
// sender). A waiting sender that finds the queue empty and no leader writes
// its frame itself, which saves a thread hand-off per frame, and then writes
// on the frames queued behind it meanwhile (up to kFramesPerLeader), so that
// under concurrent sending the followers need no hand-off to the writer
// thread either; whatever is left goes to the writer thread, which leads for
// it (followers wait for their frame). The writer thread is woken only when
// no leader writes. A waiting sender's payload is borrowed, never copied: the
// sender does not return while its frame is being written.
//
// Before a sender waits (for room, for its frame, or for the socket while it
// writes itself), `before_wait` runs without the queue's lock: the session
// hands the reading of the connection on, so a thread that waits to write
// never keeps the connection unread. Thread-safe.
class SendQueue {
 public:
  // What the writer gets from Take and hands back to Finish.
  struct Pending;
  struct Item {
    uint8_t header[kHeaderSize];
    const uint8_t* payload = nullptr;
    size_t size = 0;
    Pending* pending = nullptr;  // null when the sender does not wait
  };

  // Writes one frame to the connection; called without the queue's lock.
  using WriteFn = std::function<Status(const Item&)>;

  SendQueue(size_t capacity, WriteFn write, std::function<void()> before_wait = {})
      : capacity_(capacity), write_(std::move(write)), before_wait_(std::move(before_wait)) {}
  SendQueue(const SendQueue&) = delete;
  SendQueue& operator=(const SendQueue&) = delete;

  // Frames a sender that wrote its own writes on for the followers.
  static constexpr int kFramesPerLeader = 8;

  // Queues the frame and waits until the writer reports it written. Fails
  // with "connection write timeout" when the frame is still queued (or not
  // yet queued) at `deadline`, and with "session shutdown" once closed.
  // With `may_lead_on` false the sender writes no frame but its own (it
  // holds something the followers' writes must not wait for). Sets
  // `*write_failure` when a write this call did failed, its own or a
  // follower's (the session must end).
  // REQUIRES: `payload` stays valid until the call returns.
  Status PushAndWait(const uint8_t* header, const uint8_t* payload, size_t size,
                     Clock::time_point deadline, bool may_lead_on, Status* write_failure);
  // Queues a payload-less frame, waiting for room until `deadline`.
  Status Push(const uint8_t* header, Clock::time_point deadline);
  // Queues a payload-less frame without ever waiting (the reading thread's
  // answers: a ping's, a refused stream's reset). Such frames may exceed the
  // capacity by as much again; beyond that the frame is dropped (false), so a
  // peer that floods without reading cannot grow the queue without bound.
  bool PushWithoutWaiting(const uint8_t* header);

  // Writer side: blocks for the next frame; false once the queue is closed.
  bool Take(Item* item);
  // Writer side: reports the outcome of a taken frame to its sender.
  void Finish(const Item& item, Status result);

  // Wakes every waiter; frames not yet taken fail with "session shutdown".
  void Close();
  bool closed() const;
  // Frames queued and not yet taken by a writer.
  size_t queued() const;

 private:
  Status Enqueue(const Item& item, Clock::time_point deadline) REQUIRES(mu_);
  // Writes the frames queued behind the leader's own; returns the first
  // failure (then stops).
  Status LeadOn() REQUIRES(mu_);
  // Takes the first queued frame for writing; its sender, if waiting, can
  // no longer withdraw it. REQUIRES: a frame is queued.
  Item TakeFront() REQUIRES(mu_);
  // Hands the outcome of a written frame to its waiting sender.
  void Complete(const Item& item, Status result) REQUIRES(mu_);
  void Remove(const Pending* pending) REQUIRES(mu_);

  const size_t capacity_;
  const WriteFn write_;
  const std::function<void()> before_wait_;
  mutable Mutex mu_;
  CondVar not_full_;
  CondVar not_empty_;
  std::deque<Item> items_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  bool writing_ GUARDED_BY(mu_) = false;  // a frame is being written
};

}  // namespace mireval::mux

#endif  // MIREVAL_PROTOCOL_MUX_SEND_QUEUE_H_
