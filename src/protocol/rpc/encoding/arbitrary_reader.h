#ifndef MIREVAL_PROTOCOL_RPC_ENCODING_ARBITRARY_READER_H_
#define MIREVAL_PROTOCOL_RPC_ENCODING_ARBITRARY_READER_H_

// Reading arbitrary values: the registered kind name, the held value's type
// (with any definitions it needs in front) and the held value itself.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "protocol/rpc/encoding/cursor.h"
#include "protocol/rpc/encoding/value_reader.h"
#include "protocol/rpc/encoding/wire_format.h"
#include "value/value.h"

namespace mireval::rpc::internal {

// Reads an arbitrary value into *out (no value for an empty name).
bool ReadArbitrary(ValueReader& r, Value* out);

// The registered name of texts, and their type number as its one-byte int.
inline constexpr std::string_view kTextKindName = ValueKindName(ValueKind::kString);
inline constexpr uint8_t kTextTypeByte = 2 * wire::kText;

// A uint at *p, before `end`, without recording failures; advances *p.
inline bool PeekUint(const uint8_t** p, const uint8_t* end, uint64_t* v) {
  if (*p == end) return false;
  const uint8_t b = *(*p)++;
  if (b < 0x80) {
    *v = b;
    return true;
  }
  const size_t n = 256 - b;
  if (n > 8 || static_cast<size_t>(end - *p) < n) return false;
  uint64_t x = 0;
  for (size_t i = 0; i < n; ++i) x = (x << 8) | *(*p)++;
  *v = x;
  return true;
}

// The usual arbitrary value, a text with no definitions in front,
//   text("string") int(kText) uint(unit length) uint(0) text(value)
// read straight from the message as a view (valid until the next message is
// read). Returns false, having read nothing, for a value of any other shape
// or a malformed one: ReadArbitrary then reads it, with every check.
inline bool TryReadPlainTextView(Cursor& c, std::string_view* text) {
  constexpr size_t kHead = 1 + kTextKindName.size() + 1;  // name length, name, type
  const uint8_t* p = c.pos();
  const uint8_t* const end = c.end();
  if (static_cast<size_t>(end - p) < kHead + 3 || p[0] != kTextKindName.size() ||
      std::memcmp(p + 1, kTextKindName.data(), kTextKindName.size()) != 0 ||
      p[kHead - 1] != kTextTypeByte) {
    return false;
  }
  p += kHead;
  uint64_t unit, n;
  if (!PeekUint(&p, end, &unit) || p == end || *p++ != 0 || !PeekUint(&p, end, &n) ||
      n > static_cast<uint64_t>(end - p)) {
    return false;
  }
  *text = std::string_view(reinterpret_cast<const char*>(p), n);
  c.Advance(static_cast<size_t>(p + n - c.pos()));
  return true;
}

// The same, read into *out.
inline bool TryReadPlainText(Cursor& c, Value* out) {
  std::string_view text;
  if (!TryReadPlainTextView(c, &text)) return false;
  out->SetString(text);
  return true;
}

}  // namespace mireval::rpc::internal

#endif  // MIREVAL_PROTOCOL_RPC_ENCODING_ARBITRARY_READER_H_
