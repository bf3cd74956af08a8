#ifndef MIREVAL_PROTOCOL_MUX_SEND_QUEUE_H_
#define MIREVAL_PROTOCOL_MUX_SEND_QUEUE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "common/status.h"
#include "protocol/mux/fd_io.h"
#include "protocol/mux/frame.h"

namespace mireval::mux {

// The bounded queue of outgoing frames between the threads that send and the
// one writer thread. A waiting sender's payload is borrowed, never copied: the
// sender does not return while the writer holds its frame. Thread-safe.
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

  explicit SendQueue(size_t capacity) : capacity_(capacity) {}
  SendQueue(const SendQueue&) = delete;
  SendQueue& operator=(const SendQueue&) = delete;

  // Queues the frame and waits until the writer reports it written. Fails
  // with "connection write timeout" when the frame is still queued (or not
  // yet queued) at `deadline`, and with "session shutdown" once closed.
  // REQUIRES: `payload` stays valid until the call returns.
  Status PushAndWait(const uint8_t* header, const uint8_t* payload, size_t size,
                     Clock::time_point deadline);
  // Queues a payload-less frame, waiting for room until `deadline`.
  Status Push(const uint8_t* header, Clock::time_point deadline);

  // Writer side: blocks for the next frame; false once the queue is closed.
  bool Take(Item* item);
  // Writer side: reports the outcome of a taken frame to its sender.
  void Finish(const Item& item, Status result);

  // Wakes every waiter; frames not yet taken fail with "session shutdown".
  void Close();
  bool closed() const;

 private:
  Status Enqueue(const Item& item, Clock::time_point deadline, std::unique_lock<std::mutex>& lock);
  void Remove(const Pending* pending);

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<Item> items_;  // guarded by mu_
  bool closed_ = false;     // guarded by mu_
};

}  // namespace mireval::mux

#endif  // MIREVAL_PROTOCOL_MUX_SEND_QUEUE_H_
