#include "provider/white_space.h"

#include <cstddef>
#include <cstdint>

#include "common/utf8.h"

namespace mireval::provider {
namespace {

constexpr char32_t kInvalid = 0xFFFD;

// Decodes the code point at text[*pos] and advances *pos past it. A malformed
// or overlong sequence, or a surrogate, yields kInvalid and advances one byte,
// so no byte of a broken sequence can be taken for white space.
char32_t DecodeOne(std::string_view text, size_t* pos) {
  char32_t code = 0;
  const size_t length = DecodeUtf8(text.substr(*pos), &code);
  *pos += length == 0 ? 1 : length;
  return length == 0 ? kInvalid : code;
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
