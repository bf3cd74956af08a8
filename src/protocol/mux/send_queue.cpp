/*
 * Passes the frames of many threads to the connection one at a time, in queue order. A sender that
 * finds the queue empty and nobody writing calls write_ itself; otherwise its frame joins items_,
 * for such a sender to write in LeadOn or for a thread that pairs Take with Finish. mu_ is
 * released during write_, so writing_ is what keeps two writes from overlapping.
 */
#include "protocol/mux/send_queue.h"

#include <algorithm>
#include <cstring>

namespace mireval::mux {

// Lives on the waiting sender's stack. Its members are read and written only
// with the queue's mu_ held (a lock the analysis cannot name from here).
struct SendQueue::Pending {
  CondVar done_cv;
  bool taken = false;  // the writer holds the frame: the payload is in use
  bool done = false;
  Status result;
};

namespace {
Status Shutdown() { return Status::Error("session shutdown"); }
}  // namespace

Status SendQueue::Enqueue(const Item& item, Clock::time_point deadline) {
  // The size is checked again after a timeout, so room that appears right at the deadline is still
  // used.
  while (!closed_ && items_.size() >= capacity_ && not_full_.WaitUntil(&mu_, deadline)) {
  }
  if (closed_) return Shutdown();
  if (items_.size() >= capacity_) return Status::Error("connection write timeout");
  items_.push_back(item);
  if (!writing_) not_empty_.NotifyOne();  // a leader writes it, or hands it on
  return Status::Ok();
}

// For frames not yet taken: the item points at the sender's stack and payload, so it must go
// before that sender returns.
void SendQueue::Remove(const Pending* pending) {
  auto it = std::find_if(items_.begin(), items_.end(),
                         [pending](const Item& item) { return item.pending == pending; });
  if (it != items_.end()) items_.erase(it);
  not_full_.NotifyOne();
}

Status SendQueue::PushAndWait(const uint8_t* header, const uint8_t* payload, size_t size,
                              Clock::time_point deadline, bool may_lead_on, Status* write_failure) {
  Pending pending;
  Item item;
  std::memcpy(item.header, header, kHeaderSize);
  item.payload = payload;
  item.size = size;
  MutexLock lock(&mu_);
  // The queue must be empty as well, or this frame would overtake those already waiting.
  if (!closed_ && !writing_ && items_.empty()) {
    writing_ = true;
    lock.Unlock();
    Status written = write_(item);
    lock.Lock();
    // The return value covers only the caller's own frame; a failure on another sender's frame
    // shows up in *write_failure alone.
    if (!written.ok()) {
      *write_failure = written;
    } else if (may_lead_on) {
      *write_failure = LeadOn();
    }
    writing_ = false;
    if (!items_.empty()) not_empty_.NotifyOne();  // the rest goes to the writer thread
    return written;
  }
  item.pending = &pending;
  if (before_wait_) {
    lock.Unlock();
    before_wait_();  // this sender waits for the writer from here on
    lock.Lock();
  }
  Status queued = Enqueue(item, deadline);
  if (!queued.ok()) return queued;
  while (!pending.done) {
    // Once taken, neither the deadline nor Close lets the sender return, because write_ may still
    // be reading its payload.
    if (pending.taken) {
      pending.done_cv.Wait(&mu_);  // the writer bounds its own write
      continue;
    }
    if (closed_) {
      Remove(&pending);
      return Shutdown();
    }
    if (!pending.done_cv.WaitUntil(&mu_, deadline) && !pending.taken && !pending.done) {
      Remove(&pending);
      return closed_ ? Shutdown() : Status::Error("connection write timeout");
    }
  }
  return pending.result;
}

Status SendQueue::Push(const uint8_t* header, Clock::time_point deadline) {
  Item item;
  std::memcpy(item.header, header, kHeaderSize);
  MutexLock lock(&mu_);
  if (before_wait_ && items_.size() >= capacity_) {
    lock.Unlock();
    before_wait_();  // this sender waits for room
    lock.Lock();
  }
  return Enqueue(item, deadline);
}

bool SendQueue::PushWithoutWaiting(const uint8_t* header) {
  Item item;
  std::memcpy(item.header, header, kHeaderSize);
  MutexLock lock(&mu_);
  // Never blocks, so it may overfill: with a capacity of 64 it refuses from 128 queued frames on,
  // while Enqueue waits from 64.
  if (closed_ || items_.size() >= 2 * capacity_) return false;
  items_.push_back(item);
  if (!writing_) not_empty_.NotifyOne();  // as in Enqueue
  return true;
}

// Runs with writing_ set throughout, so Take stays blocked even while mu_ is released. The limit
// keeps a sender from writing others' frames endlessly.
Status SendQueue::LeadOn() {
  for (int written = 0; written < kFramesPerLeader && !closed_ && !items_.empty(); ++written) {
    const Item next = TakeFront();
    mu_.Unlock();
    Status s = write_(next);
    mu_.Lock();
    const bool failed = !s.ok();
    Complete(next, s);
    if (failed) return s;
  }
  return Status::Ok();
}

bool SendQueue::Take(Item* item) {
  MutexLock lock(&mu_);
  while (!closed_ && (items_.empty() || writing_)) not_empty_.Wait(&mu_);
  if (closed_) return false;
  writing_ = true;
  *item = TakeFront();
  return true;
}

SendQueue::Item SendQueue::TakeFront() {
  Item item = items_.front();
  items_.pop_front();
  if (item.pending) item.pending->taken = true;
  not_full_.NotifyOne();
  return item;
}

// Signals no not_empty_: frames queued during the write woke nobody, so the caller must come back
// to Take for them.
void SendQueue::Finish(const Item& item, Status result) {
  MutexLock lock(&mu_);
  writing_ = false;
  Complete(item, std::move(result));
}

void SendQueue::Complete(const Item& item, Status result) {
  if (!item.pending) return;
  item.pending->result = std::move(result);
  item.pending->done = true;
  // Notified under mu_, since the sender may return and destroy its Pending once the lock is free.
  item.pending->done_cv.NotifyOne();
}

void SendQueue::Close() {
  MutexLock lock(&mu_);
  closed_ = true;
  // Woken senders remove their own frames; Take hands out none after this.
  for (const Item& item : items_) {
    if (item.pending) item.pending->done_cv.NotifyOne();
  }
  not_full_.NotifyAll();
  not_empty_.NotifyAll();
}

bool SendQueue::closed() const {
  MutexLock lock(&mu_);
  return closed_;
}

size_t SendQueue::queued() const {
  MutexLock lock(&mu_);
  return items_.size();
}

}  // namespace mireval::mux
