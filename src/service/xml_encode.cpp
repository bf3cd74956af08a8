// Encoding of the creation record. The document is exactly
//   <instance><id>T</id><name>T</name> ... <opened_port>T</opened_port></instance>
// on one line: one element per entry of kInstancePostElements, each T escaped.

#include "service/records.h"

#include <cstdint>

namespace mireval::service {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Decodes one UTF-8 sequence at the start of `s`. Returns its length and sets
// *code, or returns 0 when the first byte does not start a valid sequence
// (overlong forms, surrogates and values above U+10FFFF are invalid).
size_t DecodeUtf8(std::string_view s, uint32_t* code) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t b0 = byte(0);
  if (b0 < 0x80) {
    *code = b0;
    return 1;
  }
  size_t n;
  uint32_t c, min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *code = c;
  return n;
}

bool InXmlCharRange(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void AppendStartTag(std::string_view name, std::string* out) {
  out->push_back('<');
  out->append(name);
  out->push_back('>');
}

void AppendEndTag(std::string_view name, std::string* out) {
  out->append("</");
  out->append(name);
  out->push_back('>');
}

}  // namespace

void AppendEscapedXmlText(std::string_view text, std::string* out) {
  while (!text.empty()) {
    uint32_t c = 0;
    size_t n = DecodeUtf8(text, &c);
    if (n == 0) {
      out->append(kReplacement);
      text.remove_prefix(1);
      continue;
    }
    switch (c) {
      case '&':
        out->append("&amp;");
        break;
      case '<':
        out->append("&lt;");
        break;
      case '>':
        out->append("&gt;");
        break;
      case '"':
        out->append("&#34;");
        break;
      case '\'':
        out->append("&#39;");
        break;
      case '\t':
        out->append("&#x9;");
        break;
      case '\n':
        out->append("&#xA;");
        break;
      case '\r':
        out->append("&#xD;");
        break;
      default:
        if (InXmlCharRange(c)) {
          out->append(text.substr(0, n));
        } else {
          out->append(kReplacement);
        }
    }
    text.remove_prefix(n);
  }
}

std::string EncodeInstancePost(const InstancePost& post) {
  std::string out;
  AppendStartTag(kInstanceElement, &out);
  for (const XmlElement<InstancePost>& element : kInstancePostElements) {
    AppendStartTag(element.name, &out);
    AppendEscapedXmlText(post.*element.field, &out);
    AppendEndTag(element.name, &out);
  }
  AppendEndTag(kInstanceElement, &out);
  return out;
}

}  // namespace mireval::service
