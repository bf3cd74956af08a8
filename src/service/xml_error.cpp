// The service's own error text in a reply: the text of a root `error`
// element, or of each `error` child of a root `errors` element. Read with
// the same hardened parser set-up as instance documents (xml_reader.h): UTF-8
// only, no entity a reply declares is ever expanded, nothing loaded.

#include <string>
#include <vector>

#include "service/records.h"
#include "service/xml_reader.h"

namespace mireval::service {
namespace {

// Collects the texts while the parser runs. Lives for one call.
class ErrorTexts : public XmlReplyReader {
 public:
  bool wrong_root() const { return wrong_root_; }
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  void OnStart(std::string_view name, const char**) override {
    if (depth_ == 0) {
      root_is_list_ = name == "errors";
      wrong_root_ = !root_is_list_ && name != "error";
      collecting_ = name == "error";
    } else if (depth_ == 1 && root_is_list_) {
      collecting_ = name == "error";
    }
    ++depth_;
  }

  void OnEnd() override {
    --depth_;
    if (collecting_ && depth_ == (root_is_list_ ? 1 : 0)) {
      texts_.push_back(std::move(current_));
      current_.clear();
      collecting_ = false;
    }
  }

  void OnText(std::string_view text) override {
    if (collecting_) current_.append(text);
  }

  int depth_ = 0;            // 1 inside the root, 2 inside one of its children, ...
  bool collecting_ = false;  // inside an element whose text is the error's
  bool root_is_list_ = false;
  bool wrong_root_ = false;
  std::string current_;
  std::vector<std::string> texts_;
};

}  // namespace

std::string ServiceErrorText(std::string_view xml) {
  ErrorTexts texts;
  if (!texts.Read(xml).ok() || texts.wrong_root()) return "";
  std::string joined;
  for (const std::string& text : texts.texts()) {
    if (text.empty()) continue;
    if (!joined.empty()) joined += "; ";
    joined += text;
  }
  return joined;
}

}  // namespace mireval::service
