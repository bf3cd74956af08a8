#include "service/xml_doctype.h"

namespace mireval::service {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kDoctype = "<!DOCTYPE";

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The position just after the first `closer` at or after `from`, or npos.
size_t After(std::string_view xml, size_t from, std::string_view closer) {
  size_t at = xml.find(closer, from);
  return at == std::string_view::npos ? at : at + closer.size();
}

// The start of the document type declaration in the prolog, or npos.
size_t DoctypeStart(std::string_view xml) {
  size_t i = xml.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
  while (i < xml.size()) {
    std::string_view rest = xml.substr(i);
    if (IsXmlSpace(xml[i])) {
      ++i;
    } else if (rest.substr(0, 4) == "<!--") {
      i = After(xml, i + 4, "-->");
    } else if (rest.substr(0, 2) == "<?") {
      i = After(xml, i + 2, "?>");
    } else {
      return rest.substr(0, kDoctype.size()) == kDoctype ? i : std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// The end (one past its closing '>') of the declaration whose keyword ends
// at `i`, or npos when it never ends. Quoted literals, and comments and
// processing instructions of the internal subset, may hold '[', ']' and '>'.
size_t DoctypeEnd(std::string_view xml, size_t i) {
  bool in_subset = false;
  while (i < xml.size()) {
    char c = xml[i];
    std::string_view rest = xml.substr(i);
    if (c == '"' || c == '\'') {
      i = After(xml, i + 1, std::string_view(&c, 1));
    } else if (in_subset && rest.substr(0, 4) == "<!--") {
      i = After(xml, i + 4, "-->");
    } else if (in_subset && rest.substr(0, 2) == "<?") {
      i = After(xml, i + 2, "?>");
    } else if (c == '>' && !in_subset) {
      return i + 1;
    } else {
      if (c == '[') in_subset = true;
      if (c == ']') in_subset = false;
      ++i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> WithoutDocumentType(std::string_view xml) {
  size_t start = DoctypeStart(xml);
  if (start == std::string_view::npos) return std::nullopt;
  size_t end = DoctypeEnd(xml, start + kDoctype.size());
  if (end == std::string_view::npos) return std::nullopt;
  std::string out(xml);
  for (size_t i = start; i < end; ++i) {
    if (out[i] != '\n' && out[i] != '\r') out[i] = ' ';
  }
  return out;
}

}  // namespace mireval::service
