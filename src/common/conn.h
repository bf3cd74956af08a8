#ifndef MIREVAL_COMMON_CONN_H_
#define MIREVAL_COMMON_CONN_H_

#include <cstddef>
#include <cstdint>

#include "common/status.h"

namespace mireval {

// A bidirectional byte stream: a multiplexed stream, a socket, a pipe.
// Implementations state their own thread safety; all of them allow one reader
// and one writer at the same time.
class Conn {
 public:
  virtual ~Conn() = default;

  // Reads up to `size` bytes (size > 0) into `buffer`, blocking until at least
  // one byte is available. Returns the count read, or EndOfStream once the
  // peer has finished sending and every buffered byte has been read.
  virtual Result<size_t> Read(uint8_t* buffer, size_t size) = 0;

  // Writes all `size` bytes, or fails.
  virtual Status Write(const uint8_t* data, size_t size) = 0;

  // Ends the stream. A second Close is harmless.
  virtual Status Close() = 0;

  // Bytes a Read would return now without waiting; 0 when unknown. A hint
  // for callers that choose between handling input at once and later.
  virtual size_t Buffered() const { return 0; }
};

}  // namespace mireval

#endif  // MIREVAL_COMMON_CONN_H_
