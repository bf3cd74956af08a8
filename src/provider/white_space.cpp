#include "provider/white_space.h"

#include <cstddef>
#include <cstdint>

namespace mireval::provider {
namespace {

constexpr char32_t kInvalid = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the code point at text[*pos] and advances *pos past it. A malformed
// or overlong sequence, or a surrogate, yields kInvalid and advances one byte,
// so no byte of a broken sequence can be taken for white space.
char32_t DecodeOne(std::string_view text, size_t* pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[*pos + i]); };
  const size_t left = text.size() - *pos;
  const unsigned char lead = byte(0);
  size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    *pos += 1;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    *pos += 1;
    return kInvalid;
  }
  if (left < length) {
    *pos += 1;
    return kInvalid;
  }
  for (size_t i = 1; i < length; ++i) {
    if (!IsContinuation(byte(i))) {
      *pos += 1;
      return kInvalid;
    }
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    *pos += 1;
    return kInvalid;
  }
  *pos += length;
  return cp;
}

bool IsWhiteSpace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

bool HasNonSpace(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (!IsWhiteSpace(DecodeOne(text, &pos))) return true;
  }
  return false;
}

}  // namespace mireval::provider
