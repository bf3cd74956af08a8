/*
 * Reads the primitive numbers and byte strings of a message while moving p_ towards end_. Failure
 * is sticky: Fail stores a status and returns false, so callers can return its result directly and
 * pass false up through the readers. Reset drops the unread rest and clears the failure before the
 * cursor is used again.
 */
#include "protocol/rpc/encoding/cursor.h"

#include <bit>
#include <cfloat>
#include <cmath>

#include "protocol/rpc/encoding/type_info.h"

namespace mireval::rpc::internal {

void Cursor::Reset() {
  p_ = end_;
  depth_ = 0;
  field_ = {};
  failed_ = false;
  status_ = Status::Ok();
}

// Only the first failure is stored, so a later one raised while unwinding cannot hide the cause.
bool Cursor::Fail(std::string message) {
  if (!failed_) {
    failed_ = true;
    status_ = Status::Error(std::move(message));
  }
  return false;
}

bool Cursor::EndOfStream() {
  failed_ = true;
  status_ = Status::EndOfStream();
  return false;
}

void Cursor::PrefixError(std::string_view prefix) {
  status_ = Status::Error(std::string(prefix) + status_.message());
}

// Only the status is handed over; failed_ stays set until Reset.
Status Cursor::TakeStatus() {
  Status s = std::move(status_);
  status_ = Status::Ok();
  return s;
}

bool Cursor::ReadLongUint(uint64_t* v) {
  if (p_ >= end_) return Fail("unsigned integer cut short by the end of the message");
  uint8_t b = *p_++;
  if (b < 0x80) {
    *v = b;
    return true;
  }
  // Values below 128 are their own byte. Otherwise the first byte is the negated count of
  // big-endian value bytes: FE 01 00 gives n = 256 - 254 = 2 and the value 256.
  size_t n = 256 - b;
  if (n > 8) return Fail("invalid unsigned integer: more than eight value bytes");
  if (remaining() < n) return Fail("unsigned integer cut short by the end of the message");
  uint64_t x = 0;
  for (size_t i = 0; i < n; ++i) x = (x << 8) | *p_++;
  *v = x;
  return true;
}

bool Cursor::RangeError(const std::string& what) {
  if (field_.empty()) return Fail(what);
  return Fail("field " + std::string(field_) + ": " + what);
}

bool Cursor::ReadSigned(int bits, int64_t* v) {
  if (!ReadInt(v)) return false;
  if (bits < 64) {
    // For 8 bits the limit is 128, so -128 to 127 pass and 128 fails. At 64 bits every value fits
    // and the check is skipped.
    int64_t limit = int64_t{1} << (bits - 1);
    if (*v < -limit || *v >= limit) {
      return RangeError("integer " + std::to_string(*v) + " out of range for " +
                        SignedType(bits)->name);
    }
  }
  return true;
}

bool Cursor::ReadUnsigned(int bits, uint64_t* v) {
  if (!ReadUint(v)) return false;
  // Testing bits first matters, as shifting a 64-bit value by 64 is undefined. With 8 bits, 255 >>
  // 8 is 0 and passes, while 256 >> 8 is 1 and fails.
  if (bits < 64 && (*v >> bits) != 0) {
    return RangeError("integer " + std::to_string(*v) + " out of range for " +
                      UnsignedType(bits)->name);
  }
  return true;
}

bool Cursor::ReadFloat(int bits, double* v) {
  // The double travels with its bytes reversed, which keeps round numbers short: 1.0 is
  // 0x3FF0000000000000 and arrives as the integer 0xF03F. Infinities and NaN pass the 32-bit
  // check, which concerns finite values only.
  uint64_t u;
  if (!ReadUint(&u)) return false;
  *v = std::bit_cast<double>(__builtin_bswap64(u));
  if (bits == 32 && std::isfinite(*v) && std::fabs(*v) > FLT_MAX) {
    return RangeError("floating-point number " + std::to_string(*v) + " out of range for float32");
  }
  return true;
}

bool Cursor::TextTooLong(uint64_t n) {
  return Fail("text of " + std::to_string(n) + " bytes is longer than the rest of the message");
}

bool Cursor::ReadBytes(std::vector<uint8_t>* out) {
  uint64_t n;
  if (!ReadUint(&n)) return false;
  // The length is checked before the copy, so an overlong claim fails without allocating.
  if (n > remaining()) {
    return Fail("byte string of " + std::to_string(n) +
                " bytes is longer than the rest of the message");
  }
  out->assign(p_, p_ + n);
  p_ += n;
  return true;
}

bool Cursor::ReadLongSingleStart() {
  uint64_t field;
  if (!ReadUint(&field)) return false;
  if (field != 0) {
    return Fail("single value with field number " + std::to_string(field) + " instead of 0");
  }
  return true;
}

}  // namespace mireval::rpc::internal
