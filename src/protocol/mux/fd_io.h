#ifndef MIREVAL_PROTOCOL_MUX_FD_IO_H_
#define MIREVAL_PROTOCOL_MUX_FD_IO_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/status.h"
#include "protocol/mux/frame.h"

namespace mireval::mux {

using Clock = std::chrono::steady_clock;

// Reads a connection through a buffer of kReadBufferSize bytes. Reads that
// ask for at least a buffer's worth go straight into the caller's memory.
// Not thread-safe: only the thread that currently holds the session's
// receive role uses it (the role passes between threads; its lock orders
// their uses).
class BufferedReader {
 public:
  explicit BufferedReader(int fd) : fd_(fd) {}
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;

  // Reads exactly `size` bytes. Returns EndOfStream("EOF") when the
  // connection ends before the first byte, "unexpected EOF" when it ends
  // midway, and "read: <system error>" on failure, coded kConnectionReset
  // when the peer dropped the connection.
  Status ReadFull(uint8_t* out, size_t size);
  // Reads and drops `size` bytes, with the errors of ReadFull.
  Status Discard(size_t size);
  // Bytes read from the connection and not yet taken.
  size_t buffered() const { return end_ - begin_; }
  // When nothing is buffered, reads what the socket holds without waiting,
  // so that input already there costs no wait for readability first. A try
  // that finds nothing costs a system call, one that finds bytes saves one,
  // so tries are spaced out while they tend to miss: after a miss the next
  // `n` calls do not try, where `n` doubles (1, 2 ... kMaxSkippedTries) with
  // every miss and halves with every hit. A connection whose input never
  // waits so costs at most one failed read per kMaxSkippedTries + 1 calls,
  // and one whose input always waits is read without a wait at every call.
  // After a read that filled the whole buffer (more is probably waiting) it
  // always tries. True when bytes, the end or an error came: the caller
  // need not wait for the socket first, and the next read reports the end or
  // the error as ReadFull does. Never tries on a descriptor that is not a
  // socket.
  bool FillWithoutWaiting();
  // Reads that found nothing waiting (for tests and benchmarks).
  uint64_t failed_tries() const { return failed_tries_; }

  static constexpr uint32_t kMaxSkippedTries = 64;

 private:
  // Reads once into `out`; returns the count, 0 at the end, or an error.
  Result<size_t> ReadSome(uint8_t* out, size_t size);

  int fd_;
  uint8_t buffer_[kReadBufferSize];
  size_t begin_ = 0;
  size_t end_ = 0;
  bool last_fill_full_ = false;
  bool is_socket_ = true;
  uint32_t skip_tries_ = 0;  // calls left that do not try
  uint32_t misses_run_ = 0;  // the `n` above: doubled by a miss, halved by a hit
  uint64_t failed_tries_ = 0;
  int deferred_error_ = 0;  // errno a try met, reported by the next read
};

// Writes `header` (kHeaderSize bytes) followed by `size` payload bytes as one
// unit, waiting for the socket no later than `deadline`. Fails with
// "connection write timeout" when the deadline passes first, and with
// "write: <system error>" otherwise (coded kConnectionReset when the peer
// dropped the connection). Never raises SIGPIPE. `waits` (may be empty) is
// called with true before the call waits for the socket and with false once
// that wait is over.
Status WriteFrame(int fd, const uint8_t* header, const uint8_t* payload, size_t size,
                  Clock::time_point deadline, const std::function<void(bool)>& waits = {});

}  // namespace mireval::mux

#endif  // MIREVAL_PROTOCOL_MUX_FD_IO_H_
