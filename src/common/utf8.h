#ifndef MIREVAL_COMMON_UTF8_H_
#define MIREVAL_COMMON_UTF8_H_

#include <cstddef>
#include <string_view>

namespace mireval {

// Decodes the UTF-8 sequence at the start of `text` (not empty). Returns its
// length and sets *code, or returns 0 when the first byte does not start a
// valid sequence: a stray continuation byte, a cut sequence, an overlong
// form, a surrogate or a value above U+10FFFF.
size_t DecodeUtf8(std::string_view text, char32_t* code);

}  // namespace mireval

#endif  // MIREVAL_COMMON_UTF8_H_
