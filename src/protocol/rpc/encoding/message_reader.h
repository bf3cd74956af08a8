#ifndef MIREVAL_PROTOCOL_RPC_ENCODING_MESSAGE_READER_H_
#define MIREVAL_PROTOCOL_RPC_ENCODING_MESSAGE_READER_H_

// The framing of the value encoding on the read side: cuts the stream into
// messages (uint(n) byte{n}) and hands each one, whole and contiguous, to a
// Cursor. Reads ahead in blocks; a message longer than the read-ahead buffer
// gets a buffer of its own that grows only as its bytes arrive. Not
// thread-safe.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/conn.h"
#include "protocol/rpc/encoding/cursor.h"

namespace mireval::rpc::internal {

class MessageReader {
 public:
  // `in` is not owned and must outlive the reader.
  explicit MessageReader(Conn* in);
  MessageReader(const MessageReader&) = delete;
  MessageReader& operator=(const MessageReader&) = delete;

  // Reads the next message and makes it the current message of `cursor`
  // (valid until the next call). On failure records on `cursor` an end of
  // stream (the stream ended cleanly before a message and `mid_value` is
  // false), "unexpected EOF" (it ended inside a length or a message, or
  // before a message that a value still needs), or the transport's or the
  // length's error; returns false.
  bool Next(Cursor* cursor, bool mid_value);
  // Releases a very large message buffer between values.
  void TrimLarge();
  // Whether a Next would find bytes without waiting: read ahead here, or
  // already buffered by the stream (as far as it tells).
  bool HasBufferedInput() const { return buffer_pos_ != buffer_end_ || in_->Buffered() != 0; }

 private:
  // 1: a byte; 0: the stream ended; -1: a transport error, recorded on `cursor`.
  int ReadStreamByte(Cursor* cursor, uint8_t* b);
  bool ReadLength(Cursor* cursor, bool mid_value, uint64_t* n);
  bool LoadContent(Cursor* cursor, uint64_t n);
  bool ReadFully(Cursor* cursor, uint8_t* dst, size_t n);
  // Grows large_ to `cap` bytes, keeping its first `keep`.
  void ReserveLarge(size_t cap, size_t keep);

  Conn* const in_;
  std::unique_ptr<uint8_t[]> buffer_;  // read-ahead from the stream
  size_t buffer_pos_ = 0;
  size_t buffer_end_ = 0;
  std::unique_ptr<uint8_t[]> large_;  // messages longer than the read-ahead buffer
  size_t large_cap_ = 0;
};

}  // namespace mireval::rpc::internal

#endif  // MIREVAL_PROTOCOL_RPC_ENCODING_MESSAGE_READER_H_
