#include "protocol/mux/send_queue.h"

#include <algorithm>
#include <cstring>

namespace mireval::mux {

// Lives on the waiting sender's stack; guarded by the queue's mutex.
struct SendQueue::Pending {
  std::condition_variable done_cv;
  bool taken = false;  // the writer holds the frame: the payload is in use
  bool done = false;
  Status result;
};

namespace {
Status Shutdown() { return Status::Error("session shutdown"); }
}  // namespace

Status SendQueue::Enqueue(const Item& item, Clock::time_point deadline,
                          std::unique_lock<std::mutex>& lock) {
  bool room =
      not_full_.wait_until(lock, deadline, [this] { return closed_ || items_.size() < capacity_; });
  if (closed_) return Shutdown();
  if (!room) return Status::Error("connection write timeout");
  items_.push_back(item);
  not_empty_.notify_one();
  return Status::Ok();
}

void SendQueue::Remove(const Pending* pending) {
  auto it = std::find_if(items_.begin(), items_.end(),
                         [pending](const Item& item) { return item.pending == pending; });
  if (it != items_.end()) items_.erase(it);
  not_full_.notify_one();
}

Status SendQueue::PushAndWait(const uint8_t* header, const uint8_t* payload, size_t size,
                              Clock::time_point deadline, bool* write_failed) {
  Pending pending;
  Item item;
  std::memcpy(item.header, header, kHeaderSize);
  item.payload = payload;
  item.size = size;
  std::unique_lock<std::mutex> lock(mu_);
  if (!closed_ && !writing_ && items_.empty()) {
    writing_ = true;
    lock.unlock();
    Status written = write_(item);
    lock.lock();
    writing_ = false;
    if (!items_.empty()) not_empty_.notify_one();
    *write_failed = !written.ok();
    return written;
  }
  item.pending = &pending;
  Status queued = Enqueue(item, deadline, lock);
  if (!queued.ok()) return queued;
  while (!pending.done) {
    if (pending.taken) {
      pending.done_cv.wait(lock);  // the writer bounds its own write
      continue;
    }
    if (closed_) {
      Remove(&pending);
      return Shutdown();
    }
    if (pending.done_cv.wait_until(lock, deadline) == std::cv_status::timeout && !pending.taken &&
        !pending.done) {
      Remove(&pending);
      return closed_ ? Shutdown() : Status::Error("connection write timeout");
    }
  }
  return pending.result;
}

Status SendQueue::Push(const uint8_t* header, Clock::time_point deadline) {
  Item item;
  std::memcpy(item.header, header, kHeaderSize);
  std::unique_lock<std::mutex> lock(mu_);
  return Enqueue(item, deadline, lock);
}

bool SendQueue::Take(Item* item) {
  std::unique_lock<std::mutex> lock(mu_);
  not_empty_.wait(lock, [this] { return closed_ || (!items_.empty() && !writing_); });
  if (closed_) return false;
  *item = items_.front();
  items_.pop_front();
  writing_ = true;
  if (item->pending) item->pending->taken = true;
  not_full_.notify_one();
  return true;
}

void SendQueue::Finish(const Item& item, Status result) {
  std::lock_guard<std::mutex> lock(mu_);
  writing_ = false;
  if (!item.pending) return;
  item.pending->result = std::move(result);
  item.pending->done = true;
  item.pending->done_cv.notify_one();
}

void SendQueue::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  for (const Item& item : items_) {
    if (item.pending) item.pending->done_cv.notify_one();
  }
  not_full_.notify_all();
  not_empty_.notify_all();
}

bool SendQueue::closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

}  // namespace mireval::mux
