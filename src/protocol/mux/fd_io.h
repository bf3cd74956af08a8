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
  // When nothing is buffered and the last read filled the whole buffer (so
  // more was probably waiting), reads what the socket holds without waiting.
  // True when bytes came: the caller need not wait for the socket first.
  bool FillIfMoreWaiting();

 private:
  // Reads once into `out`; returns the count, 0 at the end, or an error.
  Result<size_t> ReadSome(uint8_t* out, size_t size);

  int fd_;
  uint8_t buffer_[kReadBufferSize];
  size_t begin_ = 0;
  size_t end_ = 0;
  bool last_fill_full_ = false;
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
