// The service's own error text in a reply: the text of a root `error`
// element, or of each `error` child of a root `errors` element. Parsed like
// instance documents: the document type declaration is skipped first and
// nothing is ever expanded or loaded.

#include <expat.h>

#include <optional>
#include <string>
#include <vector>

#include "service/records.h"
#include "service/xml_doctype.h"

namespace mireval::service {
namespace {

constexpr int kMaxInput = 1 << 30;  // XML_Parse takes an int length

// Collects the texts while the parser runs. Lives for one call.
struct ErrorTexts {
  int depth = 0;            // 1 inside the root, 2 inside one of its children, ...
  bool collecting = false;  // inside an element whose text is the error's
  bool root_is_list = false;
  bool wrong_root = false;
  std::string current;
  std::vector<std::string> texts;
};

void OnStart(void* data, const XML_Char* name, const XML_Char**) {
  ErrorTexts* t = static_cast<ErrorTexts*>(data);
  std::string_view n(name);
  if (t->depth == 0) {
    t->root_is_list = n == "errors";
    t->wrong_root = !t->root_is_list && n != "error";
    t->collecting = n == "error";
  } else if (t->depth == 1 && t->root_is_list) {
    t->collecting = n == "error";
  }
  ++t->depth;
}

void OnEnd(void* data, const XML_Char*) {
  ErrorTexts* t = static_cast<ErrorTexts*>(data);
  --t->depth;
  if (t->collecting && t->depth == (t->root_is_list ? 1 : 0)) {
    t->texts.push_back(std::move(t->current));
    t->current.clear();
    t->collecting = false;
  }
}

void OnText(void* data, const XML_Char* s, int len) {
  ErrorTexts* t = static_cast<ErrorTexts*>(data);
  if (t->collecting) t->current.append(s, static_cast<size_t>(len));
}

}  // namespace

std::string ServiceErrorText(std::string_view xml) {
  std::optional<std::string> blanked = WithoutDocumentType(xml);
  if (blanked.has_value()) xml = *blanked;
  if (xml.size() > static_cast<size_t>(kMaxInput)) return "";
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (parser == nullptr) return "";
  ErrorTexts texts;
  XML_SetUserData(parser, &texts);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetElementHandler(parser, &OnStart, &OnEnd);
  XML_SetCharacterDataHandler(parser, &OnText);
  bool parsed = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  if (!parsed || texts.wrong_root) return "";
  std::string joined;
  for (const std::string& text : texts.texts) {
    if (text.empty()) continue;
    if (!joined.empty()) joined += "; ";
    joined += text;
  }
  return joined;
}

}  // namespace mireval::service
