// Decoding of instance documents with expat. The parser is told the input is
// UTF-8 whatever the document declares; a declaration naming another version
// or encoding is refused by the declaration handler. The document type
// declaration is blanked out before parsing, so the parser knows no entity
// but the five predefined ones: a reference to any other is an undefined
// entity, in content and in attribute values alike, and nothing is ever
// expanded or loaded. Should a declaration reach the parser all the same, its
// entity declarations are refused when seen and skipped entities when
// referenced.

#include <expat.h>

#include <strings.h>
#include <array>
#include <cstring>

#include "service/records.h"
#include "service/xml_doctype.h"

namespace mireval::service {
namespace {

constexpr int kChunk = 1 << 30;  // XML_Parse takes an int length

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
std::string RootNamespace(std::string_view qualified, const XML_Char** atts) {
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
class Decoder {
 public:
  Decoder(const FieldSlot* slots, size_t count, XmlName* xml_name, std::vector<std::string>* stored)
      : slots_(slots), count_(count), xml_name_(xml_name), stored_(stored) {}

  Status Run(std::string_view xml) {
    std::optional<std::string> blanked = WithoutDocumentType(xml);
    if (blanked.has_value()) xml = *blanked;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (parser == nullptr) return Status::Error("cannot create an XML parser");
    parser_ = parser;
    XML_SetUserData(parser, this);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetXmlDeclHandler(parser, &Decoder::OnXmlDecl);
    XML_SetElementHandler(parser, &Decoder::OnStart, &Decoder::OnEnd);
    XML_SetCharacterDataHandler(parser, &Decoder::OnText);
    XML_SetEntityDeclHandler(parser, &Decoder::OnEntityDecl);
    XML_SetSkippedEntityHandler(parser, &Decoder::OnSkippedEntity);
    Status status = Feed(xml);
    XML_ParserFree(parser);
    return status;
  }

 private:
  Status Feed(std::string_view xml) {
    do {
      int len = static_cast<int>(std::min<size_t>(xml.size(), kChunk));
      bool last = static_cast<size_t>(len) == xml.size();
      if (XML_Parse(parser_, xml.data(), len, last) != XML_STATUS_OK) return Failure();
      xml.remove_prefix(static_cast<size_t>(len));
    } while (!xml.empty());
    // The root's end stops the parser, so complete input never gets here.
    return done_ ? Status::Ok() : Status::Error("unexpected end of input");
  }

  Status Failure() {
    if (done_) return Status::Ok();
    if (!error_.ok()) return error_;
    XML_Error code = XML_GetErrorCode(parser_);
    return Status::Error(
        "malformed XML at line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
        std::to_string(XML_GetCurrentColumnNumber(parser_) + 1) + ": " + XML_ErrorString(code));
  }

  void Fail(std::string message) {
    error_ = Status::Error(std::move(message));
    XML_StopParser(parser_, XML_FALSE);
  }

  static Decoder* Self(void* data) { return static_cast<Decoder*>(data); }

  static void OnXmlDecl(void* data, const XML_Char* version, const XML_Char* encoding, int) {
    if (version != nullptr && std::strcmp(version, "1.0") != 0) {
      Self(data)->Fail(std::string("unsupported XML version \"") + version + "\"");
    } else if (encoding != nullptr && strcasecmp(encoding, "utf-8") != 0) {
      Self(data)->Fail(std::string("unsupported XML encoding \"") + encoding + "\"");
    }
  }

  static void OnEntityDecl(void* data, const XML_Char* name, int, const XML_Char*, int,
                           const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    Self(data)->Fail(std::string("entity declarations are not supported: ") + name);
  }

  static void OnSkippedEntity(void* data, const XML_Char* name, int) {
    Self(data)->Fail(std::string("undefined entity &") + name + ";");
  }

  static void OnStart(void* data, const XML_Char* name, const XML_Char** atts) {
    Self(data)->Start(name, atts);
  }
  static void OnEnd(void* data, const XML_Char*) { Self(data)->End(); }
  static void OnText(void* data, const XML_Char* s, int len) {
    Decoder* self = Self(data);
    if (self->depth_ == 2 && self->current_ != nullptr) self->text_.append(s, len);
  }

  void Start(std::string_view name, const XML_Char** atts) {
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
      XML_StopParser(parser_, XML_FALSE);  // nothing after the root is read
    }
  }

  const FieldSlot* slots_;
  size_t count_;
  XmlName* xml_name_;
  std::vector<std::string>* stored_;
  XML_Parser parser_ = nullptr;
  int depth_ = 0;                       // 1 inside the root, 2 inside one of its children, ...
  const FieldSlot* current_ = nullptr;  // the field the current child fills
  std::string text_;
  Status error_;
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
