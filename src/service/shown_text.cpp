#include "service/shown_text.h"

#include <cstdint>

#include "common/utf8.h"

namespace mireval::service {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr int32_t kNotUtf8 = -1;

// The character that starts `text` (not empty) and its length in bytes; a
// byte that does not start a valid UTF-8 sequence (overlong forms,
// surrogates and values past U+10FFFF included) is kNotUtf8 of length 1.
int32_t NextCharacter(std::string_view text, size_t* length) {
  char32_t code = 0;
  const size_t n = DecodeUtf8(text, &code);
  *length = n == 0 ? 1 : n;
  return n == 0 ? kNotUtf8 : static_cast<int32_t>(code);
}

bool IsC1OrBidi(int32_t c) {
  return (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string ByteEscape(uint8_t b) { return {'\\', 'x', kHex[b >> 4], kHex[b & 0xF]}; }

std::string CharacterEscape(int32_t c) {
  return {'\\',         'u', kHex[(c >> 12) & 0xF], kHex[(c >> 8) & 0xF], kHex[(c >> 4) & 0xF],
          kHex[c & 0xF]};
}

// How one character of `text` is shown; `for_log` keeps tab, line feed and
// bytes that are not UTF-8.
std::string Shown(std::string_view character, int32_t code, bool for_log) {
  if (code == kNotUtf8) {
    const auto raw = static_cast<uint8_t>(character[0]);
    // A log keeps such bytes, but one of 0x80 to 0x9F is a C1 control to a
    // terminal in an 8-bit mode (0x9B starts a control sequence there).
    const bool steers = raw >= 0x80 && raw <= 0x9F;
    return for_log && !steers ? std::string(character) : ByteEscape(raw);
  }
  if (code < 0x20 || code == 0x7F) {
    if (for_log && (code == '\t' || code == '\n')) return std::string(character);
    return ByteEscape(static_cast<uint8_t>(code));
  }
  if (IsC1OrBidi(code)) return CharacterEscape(code);
  return std::string(character);
}

std::string CutMarker(size_t bytes) { return "... (" + std::to_string(bytes) + " bytes cut)"; }

// The length of the longest prefix of `text` of at most `max` bytes that
// ends at a character boundary (a byte that is not UTF-8 counts as one).
size_t BoundaryAtOrBefore(std::string_view text, size_t max) {
  size_t end = 0;
  while (end < text.size()) {
    size_t length = 0;
    NextCharacter(text.substr(end), &length);
    if (end + length > max) break;
    end += length;
  }
  return end;
}

}  // namespace

EscapedPrefix EscapeForError(std::string_view text, size_t max_bytes) {
  EscapedPrefix out;
  size_t at = 0;
  while (at < text.size()) {
    size_t length = 0;
    int32_t code = NextCharacter(text.substr(at), &length);
    std::string piece = Shown(text.substr(at, length), code, false);
    if (out.text.size() + piece.size() > max_bytes) break;
    out.text += piece;
    at += length;
  }
  out.omitted = text.size() - at;
  return out;
}

std::string ForError(std::string_view text, size_t max_bytes) {
  EscapedPrefix shown = EscapeForError(text, max_bytes);
  if (shown.omitted > 0) shown.text += CutMarker(shown.omitted);
  return std::move(shown.text);
}

std::string BoundedError(std::string text) {
  if (text.size() <= kMaxErrorBytes) return text;
  // The marker's own length depends on the count; the count's digits are
  // at most those of the whole length.
  size_t room = kMaxErrorBytes - CutMarker(text.size()).size();
  size_t kept = BoundaryAtOrBefore(text, room);
  std::string marker = CutMarker(text.size() - kept);
  text.resize(kept);
  return text + marker;
}

std::string ForLog(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (size_t at = 0; at < data.size();) {
    size_t length = 0;
    int32_t code = NextCharacter(data.substr(at), &length);
    std::string_view character = data.substr(at, length);
    if (code >= 0x20 && code != 0x7F && !IsC1OrBidi(code)) {
      out.append(character);  // the common case, without a temporary
    } else {
      out += Shown(character, code, true);
    }
    at += length;
  }
  return out;
}

size_t FirstNonUtf8Byte(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    size_t length = 0;
    int32_t code = NextCharacter(text.substr(at), &length);
    if (code == kNotUtf8 || code == 0) return at;
    at += length;
  }
  return std::string_view::npos;
}

}  // namespace mireval::service
