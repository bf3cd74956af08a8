// Encoding of the creation record. The document is exactly
//   <instance><id>T</id><name>T</name> ... <opened_port>T</opened_port></instance>
// on one line: one element per entry of kInstancePostElements, each T escaped.

#include "service/records.h"

#include <cstdint>

#include "common/utf8.h"

namespace mireval::service {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// XML 1.0 admits no other characters, not even as numeric references. NUL, most control
// characters, surrogates, U+FFFE and U+FFFF fail here and have to be replaced.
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

// Decodes one character per round and appends to whatever `out` already holds. Each round removes
// at least one byte from `text`, so the loop ends on malformed input too.
void AppendEscapedXmlText(std::string_view text, std::string* out) {
  while (!text.empty()) {
    char32_t c = 0;
    size_t n = DecodeUtf8(text, &c);
    if (n == 0) {
      // Just one byte is dropped, so decoding resumes at the very next one: three undecodable
      // bytes in a row give three U+FFFD.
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
      // An XML parser turns a raw carriage return into a line feed; written as a reference it
      // survives the round trip.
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
  // An empty field is not left out: it yields `<name></name>`. Element names go out unescaped, so
  // the table must hold valid XML names.
  for (const XmlElement<InstancePost>& element : kInstancePostElements) {
    AppendStartTag(element.name, &out);
    AppendEscapedXmlText(post.*element.field, &out);
    AppendEndTag(element.name, &out);
  }
  AppendEndTag(kInstanceElement, &out);
  return out;
}

}  // namespace mireval::service
