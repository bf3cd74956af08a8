// Decoding of instance documents, read with the one hardened parser set-up
// of xml_reader.h (UTF-8 only, no entity a reply declares is ever expanded,
// nothing loaded).

#include <array>

#include "service/records.h"
#include "service/xml_reader.h"

namespace mireval::service {
namespace {

struct FieldSlot {
  std::string_view element;
  std::string* field;
};

std::string_view LocalName(std::string_view qualified) {
  size_t colon = qualified.rfind(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// The namespace a root element named `qualified` is bound to by its own
// attributes (empty when it binds none).
std::string RootNamespace(std::string_view qualified, const char** atts) {
  size_t colon = qualified.rfind(':');
  std::string wanted = "xmlns";
  if (colon != std::string_view::npos) {
    wanted += ':';
    wanted += qualified.substr(0, colon);
  }
  for (size_t i = 0; atts[i] != nullptr; i += 2) {
    if (wanted == atts[i]) return atts[i + 1];
  }
  return "";
}

// One decoding of one document into one record. Not thread-safe; lives for
// one call.
class Decoder : public XmlReplyReader {
 public:
  Decoder(const FieldSlot* slots, size_t count, XmlName* xml_name, std::vector<std::string>* stored)
      : slots_(slots), count_(count), xml_name_(xml_name), stored_(stored) {}

  Status Run(std::string_view xml) {
    Status status = Read(xml);
    if (!status.ok()) return status;
    // The root's end finishes the reading, so complete input never gets here.
    return done_ ? Status::Ok() : Status::Error("unexpected end of input");
  }

 private:
  void OnStart(std::string_view name, const char** atts) override { Start(name, atts); }
  void OnEnd() override { End(); }
  void OnText(std::string_view text) override {
    if (depth_ == 2 && current_ != nullptr) text_.append(text);
  }

  void Start(std::string_view name, const char** atts) {
    std::string_view local = LocalName(name);
    if (depth_ == 0) {
      if (local != kInstanceElement) {
        Fail("expected element <" + std::string(kInstanceElement) + "> but found <" +
             std::string(local) + ">");
        return;
      }
      xml_name_->Space = RootNamespace(name, atts);
      xml_name_->Local = std::string(local);
    } else if (depth_ == 1) {
      current_ = nullptr;
      for (size_t i = 0; i < count_; ++i) {
        if (slots_[i].element == local) current_ = &slots_[i];
      }
      text_.clear();
    }
    ++depth_;
  }

  void End() {
    --depth_;
    if (depth_ == 1 && current_ != nullptr) {
      *current_->field = text_;
      if (stored_ != nullptr) stored_->emplace_back(current_->element);
      current_ = nullptr;
    } else if (depth_ == 0) {
      done_ = true;
      Finish();  // nothing after the root is read
    }
  }

  const FieldSlot* slots_;
  size_t count_;
  XmlName* xml_name_;
  std::vector<std::string>* stored_;
  int depth_ = 0;                       // 1 inside the root, 2 inside one of its children, ...
  const FieldSlot* current_ = nullptr;  // the field the current child fills
  std::string text_;
  bool done_ = false;
};

// Decodes `xml` into `record`, filling the fields its element table names.
template <typename Record, size_t N>
Status DecodeInto(std::string_view xml, const XmlElement<Record> (&elements)[N], Record* record,
                  std::vector<std::string>* stored) {
  std::array<FieldSlot, N> slots;
  for (size_t i = 0; i < N; ++i) slots[i] = {elements[i].name, &(record->*elements[i].field)};
  return Decoder(slots.data(), slots.size(), &record->XMLName, stored).Run(xml);
}

}  // namespace

Status DecodeInstance(std::string_view xml, InstancePost* post, std::vector<std::string>* stored) {
  return DecodeInto(xml, kInstancePostElements, post, stored);
}

Status DecodeInstance(std::string_view xml, InstanceGet* get, std::vector<std::string>* stored) {
  return DecodeInto(xml, kInstanceGetElements, get, stored);
}

}  // namespace mireval::service
