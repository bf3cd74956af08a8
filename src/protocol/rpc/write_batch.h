#ifndef MIREVAL_PROTOCOL_RPC_WRITE_BATCH_H_
#define MIREVAL_PROTOCOL_RPC_WRITE_BATCH_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/conn.h"

namespace mireval::rpc {

// A stream whose small writes are gathered and go out together on Flush, so
// a header and its body travel as one write of the stream below (one frame
// of a multiplexed stream, one wake-up of its reader). A write of
// kDirectWrite bytes or more goes out at once, after what was gathered.
// Reads and Close pass through.
//
// Not thread-safe: the owner serialises writes and flushes (a send lock).
// `stream` is borrowed and must outlive the batch.
class WriteBatch : public Conn {
 public:
  static constexpr size_t kDirectWrite = 16 * 1024;

  explicit WriteBatch(Conn* stream) : stream_(stream) {}

  Result<size_t> Read(uint8_t* buffer, size_t size) override { return stream_->Read(buffer, size); }
  Status Write(const uint8_t* data, size_t size) override;
  Status Close() override { return stream_->Close(); }

  // Writes what was gathered, if anything; it is dropped even when the write
  // fails.
  Status Flush();

 private:
  Conn* const stream_;
  std::vector<uint8_t> gathered_;
};

}  // namespace mireval::rpc

#endif  // MIREVAL_PROTOCOL_RPC_WRITE_BATCH_H_
