/*
 * Cuts a byte stream into length-prefixed messages and points a Cursor at each one without copying
 * where possible. Next reads the length through ReadStreamByte, checks it against the limit, and
 * lets LoadContent gather the bytes in buffer_ or, for long messages, in large_. Bytes read beyond
 * the current message stay between buffer_pos_ and buffer_end_ for the following call. The cursor
 * points straight into these buffers, so a message must be used up before Next runs again.
 */
#include "protocol/rpc/encoding/message_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "protocol/rpc/encoding/wire_format.h"

namespace mireval::rpc::internal {
namespace {

constexpr size_t kLargeStart = 1 << 20;  // first reservation for a long message
constexpr size_t kKeepLarge = 4 << 20;   // larger message buffers are released

}  // namespace

MessageReader::MessageReader(Conn* in)
    : in_(in), buffer_(std::make_unique<uint8_t[]>(wire::kReadBufferSize)) {}

// Must run only when no cursor still reads from large_, because the memory is freed here.
void MessageReader::TrimLarge() {
  if (large_cap_ > kKeepLarge) {
    large_.reset();
    large_cap_ = 0;
  }
}

int MessageReader::ReadStreamByte(Cursor* cursor, uint8_t* b) {
  if (buffer_pos_ == buffer_end_) {
    // Emptied before the read, so a failed read leaves no stale bytes to be taken for input.
    buffer_pos_ = buffer_end_ = 0;
    Result<size_t> got = in_->Read(buffer_.get(), wire::kReadBufferSize);
    if (!got.ok()) {
      if (got.status().end_of_stream()) return 0;
      cursor->Fail(got.status().message());
      return -1;
    }
    if (*got == 0) return 0;
    buffer_end_ = *got;
  }
  *b = buffer_[buffer_pos_++];
  return 1;
}

bool MessageReader::ReadFully(Cursor* cursor, uint8_t* dst, size_t n) {
  while (n > 0) {
    // A stream may deliver fewer bytes than asked for, hence the loop.
    Result<size_t> got = in_->Read(dst, n);
    if (!got.ok() && !got.status().end_of_stream()) return cursor->Fail(got.status().message());
    if (!got.ok() || *got == 0) return cursor->Fail("unexpected EOF");
    dst += *got;
    n -= *got;
  }
  return true;
}

bool MessageReader::Next(Cursor* cursor, bool mid_value) {
  uint64_t n;
  if (!ReadLength(cursor, mid_value, &n)) return false;
  // Checked before LoadContent reserves anything; a length equal to the limit is refused too.
  if (n >= wire::kMaxMessage) {
    return cursor->Fail("message too big: " + std::to_string(n) + " bytes, the limit is 2^30");
  }
  return LoadContent(cursor, n);
}

bool MessageReader::ReadLength(Cursor* cursor, bool mid_value, uint64_t* n) {
  uint8_t b;
  int got = ReadStreamByte(cursor, &b);
  if (got < 0) return false;
  // An end before the first length byte is clean only between values.
  if (got == 0) return mid_value ? cursor->Fail("unexpected EOF") : cursor->EndOfStream();
  *n = b;
  if (b < 0x80) return true;
  // A first byte of 0x80 or more holds the negated count of big-endian value bytes that follow.
  // For FE 01 2C, k is 256 - 254 = 2 and the length becomes 0x012C = 300.
  size_t k = 256 - b;
  if (k > 8) return cursor->Fail("invalid message length: more than eight value bytes");
  *n = 0;
  for (size_t i = 0; i < k; ++i) {
    got = ReadStreamByte(cursor, &b);
    if (got < 0) return false;
    if (got == 0) return cursor->Fail("unexpected EOF");
    *n = (*n << 8) | b;
  }
  return true;
}

// Makes the next n bytes of the stream the current message, in one
// contiguous piece: in the read-ahead buffer when they fit, else in large_,
// grown only as bytes actually arrive.
bool MessageReader::LoadContent(Cursor* cursor, uint64_t n) {
  size_t avail = buffer_end_ - buffer_pos_;
  if (avail >= n) {
    const uint8_t* p = buffer_.get() + buffer_pos_;
    cursor->SetMessage(p, p + n);
    buffer_pos_ += n;
    return true;
  }
  if (n <= wire::kReadBufferSize) {
    // Moves the unread bytes to the front so the whole message fits behind them in one piece;
    // memmove because the two ranges may overlap.
    std::memmove(buffer_.get(), buffer_.get() + buffer_pos_, avail);
    buffer_pos_ = 0;
    buffer_end_ = avail;
    while (buffer_end_ < n) {
      // Asks for all the free space, not just the missing bytes, so the start of later messages
      // may arrive as well.
      Result<size_t> got =
          in_->Read(buffer_.get() + buffer_end_, wire::kReadBufferSize - buffer_end_);
      if (!got.ok() && !got.status().end_of_stream()) return cursor->Fail(got.status().message());
      if (!got.ok() || *got == 0) return cursor->Fail("unexpected EOF");
      buffer_end_ += *got;
    }
    cursor->SetMessage(buffer_.get(), buffer_.get() + n);
    buffer_pos_ = n;
    return true;
  }
  // Memory grows with the bytes that actually arrive, from a bounded start,
  // so a hostile length costs nothing until its bytes are sent.
  size_t have = avail;
  // The copy below fits only while wire::kReadBufferSize is no larger than kLargeStart.
  ReserveLarge(std::min<uint64_t>(n, kLargeStart), 0);
  std::memcpy(large_.get(), buffer_.get() + buffer_pos_, have);
  buffer_pos_ = buffer_end_ = 0;
  while (have < n) {
    // Doubles up to the message size: from an empty large_, a 3 MiB message gets 1 MiB, then 2
    // MiB, then 3 MiB, each step only after the previous space is full.
    if (have == large_cap_) ReserveLarge(std::min<uint64_t>(n, 2 * large_cap_), have);
    size_t want = std::min<size_t>(n, large_cap_) - have;
    if (!ReadFully(cursor, large_.get() + have, want)) return false;
    have += want;
  }
  cursor->SetMessage(large_.get(), large_.get() + n);
  return true;
}

void MessageReader::ReserveLarge(size_t cap, size_t keep) {
  if (cap <= large_cap_) return;
  // Plain new leaves the bytes uninitialised, which avoids zeroing memory that is about to be
  // overwritten.
  auto bigger = std::unique_ptr<uint8_t[]>(new uint8_t[cap]);
  if (keep != 0) std::memcpy(bigger.get(), large_.get(), keep);
  large_ = std::move(bigger);
  large_cap_ = cap;
}

}  // namespace mireval::rpc::internal
