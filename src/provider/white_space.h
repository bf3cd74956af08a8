#ifndef MIREVAL_PROVIDER_WHITE_SPACE_H_
#define MIREVAL_PROVIDER_WHITE_SPACE_H_

#include <string_view>

namespace mireval::provider {

// True when `text` holds a character other than white space, that is, when
// something is left after trimming white space from both ends. White space is
// every code point with the Unicode White_Space property (blank, tab, line
// feed, vertical tab, form feed, carriage return, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). `text` is decoded
// as UTF-8; a byte that is not part of a valid sequence counts as a character
// (it is not white space). Thread-safe: keeps no state.
bool HasNonSpace(std::string_view text);

}  // namespace mireval::provider

#endif  // MIREVAL_PROVIDER_WHITE_SPACE_H_
