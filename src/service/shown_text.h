#ifndef MIREVAL_SERVICE_SHOWN_TEXT_H_
#define MIREVAL_SERVICE_SHOWN_TEXT_H_

// Text that the service or the network controls, made safe to show: in an
// error, which a terminal prints as one message, and in a log line, which
// keeps the data as it came but must not steer the terminal showing the log.

#include <cstddef>
#include <string>
#include <string_view>

namespace mireval::service {

// No error text the service client or a resource operation returns is
// longer than this.
inline constexpr size_t kMaxErrorBytes = 8192;
// The most an error shows of an instance identifier, a URL and a message of
// the HTTP layer, escaped (what is cut is said as a byte count).
inline constexpr size_t kMaxShownIdBytes = 1024;
inline constexpr size_t kMaxShownUrlBytes = 2048;
inline constexpr size_t kMaxShownCauseBytes = 1024;

// The escaped beginning of a text and how many of its bytes were left out.
struct EscapedPrefix {
  std::string text;
  size_t omitted = 0;
};

// `text` escaped for an error: each C0 control (line breaks included), DEL
// and each byte that is not part of valid UTF-8 becomes \xHH; each C1 control
// (U+0080 to U+009F) and each bidirectional control (U+202A to U+202E,
// U+2066 to U+2069) becomes \uHHHH; everything else is kept. The result is
// valid UTF-8 of at most `max_bytes` bytes: it ends before the first
// character (or escape) that would not fit, never inside one.
EscapedPrefix EscapeForError(std::string_view text, size_t max_bytes);

// EscapeForError's text, followed by "... (N bytes cut)" when N bytes of
// `text` were left out. The one way anything the service or the network
// controls (identifiers, the service's own text, URLs, certificate names,
// the HTTP library's messages) enters an error text.
std::string ForError(std::string_view text, size_t max_bytes);

// `text` cut to at most kMaxErrorBytes at a character boundary, the cut
// said as "... (N bytes cut)" within the bound. Unchanged when it fits.
std::string BoundedError(std::string text);

// `data` for a log line: kept verbatim (a multi-line body stays several
// lines, bytes that are not UTF-8 stay as they are) except what a terminal
// acts on: C0 controls other than tab and line feed, DEL, and the bytes 0x80
// to 0x9F that are not part of UTF-8 (C1 controls to an 8-bit terminal)
// become \xHH; C1 and bidirectional controls become \uHHHH. Not bounded: what is logged
// is bounded by the reply bound.
std::string ForLog(std::string_view data);

// The offset of the first byte of `text` that is NUL or not part of valid
// UTF-8 (overlong forms, surrogates and values past U+10FFFF are not);
// npos when there is none.
size_t FirstNonUtf8Byte(std::string_view text);

}  // namespace mireval::service

#endif  // MIREVAL_SERVICE_SHOWN_TEXT_H_
