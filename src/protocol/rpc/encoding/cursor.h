#ifndef MIREVAL_PROTOCOL_RPC_ENCODING_CURSOR_H_
#define MIREVAL_PROTOCOL_RPC_ENCODING_CURSOR_H_

// The primitives of the value encoding read from the bytes of one message:
// integers, floating-point numbers, texts and byte strings, list and record
// bookkeeping. Every read checks what is left of the message, so malformed
// input ends in an error, never in a read past the end. The first failure is
// kept; every read returns false from then on. Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "protocol/rpc/encoding/wire_format.h"

namespace mireval::rpc::internal {

class Cursor {
 public:
  Cursor() = default;
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  // Makes [begin, end) the current message. The bytes are not owned and must
  // stay valid while they are read.
  void SetMessage(const uint8_t* begin, const uint8_t* end) {
    p_ = begin;
    end_ = end;
  }
  // Drops the rest of the message, the error and the nesting.
  void Reset();

  // Records a failure (the first one wins); returns false.
  bool Fail(std::string message);
  // Records that the stream ended cleanly between messages; returns false.
  bool EndOfStream();
  // Puts `prefix` in front of the recorded error's text.
  void PrefixError(std::string_view prefix);
  // The outcome so far; leaves Ok behind.
  Status TakeStatus();

  bool HasBytes() const { return p_ < end_; }
  size_t remaining() const { return static_cast<size_t>(end_ - p_); }
  // The unread bytes, for readers that match a whole shape before reading.
  const uint8_t* pos() const { return p_; }
  const uint8_t* end() const { return end_; }
  // REQUIRES: n <= remaining().
  void Advance(size_t n) { p_ += n; }

  bool ReadUint(uint64_t* v) {
    if (p_ < end_ && *p_ < 0x80) {
      *v = *p_++;
      return true;
    }
    return ReadLongUint(v);
  }
  bool ReadInt(int64_t* v) {
    uint64_t u;
    if (!ReadUint(&u)) return false;
    *v = (u & 1) ? static_cast<int64_t>(~(u >> 1)) : static_cast<int64_t>(u >> 1);
    return true;
  }
  // Integers checked against a local width of `bits`.
  bool ReadSigned(int bits, int64_t* v);
  bool ReadUnsigned(int bits, uint64_t* v);
  bool ReadFloat(int bits, double* v);
  // A text as a view of the current message: valid only until the next
  // message is read, so it must be copied before anything else is decoded.
  bool ReadTextView(std::string_view* out) {
    uint64_t n;
    if (!ReadUint(&n)) return false;
    if (n > remaining()) return TextTooLong(n);
    *out = std::string_view(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return true;
  }
  bool ReadText(std::string* out) {
    std::string_view v;
    if (!ReadTextView(&v)) return false;
    out->assign(v);
    return true;
  }
  bool ReadBytes(std::vector<uint8_t>* out);
  // The leading field number 0 of a single (non-record) value.
  bool ReadSingleStart() {
    if (p_ < end_ && *p_ == 0) {
      ++p_;
      return true;
    }
    return ReadLongSingleStart();
  }

  // Fails when the message has no byte left for the next element.
  bool ElementAhead() {
    if (p_ < end_) return true;
    return Fail("list or map cut short by the end of the message");
  }
  // Nesting of records, lists, maps and held values, bounded.
  bool Enter() {
    if (++depth_ <= wire::kMaxDepth) return true;
    return Fail("value nested too deeply");
  }
  void Leave() { --depth_; }
  // The record field being read, named in range errors.
  void set_field(std::string_view field) { field_ = field; }

 private:
  bool ReadLongUint(uint64_t* v);
  bool ReadLongSingleStart();
  bool TextTooLong(uint64_t n);
  bool RangeError(const std::string& what);

  const uint8_t* p_ = nullptr;  // the current message: [p_, end_)
  const uint8_t* end_ = nullptr;
  int depth_ = 0;
  std::string_view field_;
  bool failed_ = false;
  Status status_;
};

}  // namespace mireval::rpc::internal

#endif  // MIREVAL_PROTOCOL_RPC_ENCODING_CURSOR_H_
