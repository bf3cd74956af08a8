#include "service/xml_reader.h"

#include <expat.h>
#include <strings.h>

#include <cstring>
#include <optional>

#include "service/http.h"
#include "service/shown_text.h"
#include "service/xml_doctype.h"

namespace mireval::service {
namespace {

// True when `xml` begins as UTF-16 or UTF-32 text would: with a byte-order
// mark, or with a NUL byte among its first four (any '<' or blank in these
// encodings has one). Such a document is refused whole: read as UTF-8 it is
// no document at all, and the parser must never see it, as it would switch
// to UTF-16 on its own.
bool LooksWide(std::string_view xml) {
  std::string_view head = xml.substr(0, 4);
  return head.substr(0, 2) == "\xFE\xFF" || head.substr(0, 2) == "\xFF\xFE" ||
         head.find('\0') != std::string_view::npos;
}

}  // namespace

Status XmlReplyReader::Read(std::string_view xml) {
  if (xml.size() > kMaxReplyBytes) {
    return Status::Error("the document exceeds the reply limit of " +
                         std::to_string(kMaxReplyBytes) + " bytes");
  }
  // The parser reads only the valid UTF-8 before the first byte that is not
  // (or is NUL), so what comes before that fault is still read.
  const size_t bad = FirstNonUtf8Byte(xml);
  if (bad != std::string_view::npos && LooksWide(xml)) {
    return Status::Error("malformed XML: the document is not UTF-8 (UTF-16 or UTF-32?)");
  }
  std::optional<std::string> blanked = WithoutDocumentType(xml);
  if (blanked.has_value()) xml = *blanked;
  xml = xml.substr(0, bad);

  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (parser == nullptr) return Status::Error("cannot create an XML parser");
  parser_ = parser;
  XML_SetUserData(parser, this);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetXmlDeclHandler(
      parser, [](void* data, const XML_Char* version, const XML_Char* encoding, int) {
        if (version != nullptr && std::strcmp(version, "1.0") != 0) {
          Self(data)->Fail(std::string("unsupported XML version \"") + version + "\"");
        } else if (encoding != nullptr && strcasecmp(encoding, "utf-8") != 0) {
          Self(data)->Fail(std::string("unsupported XML encoding \"") + encoding + "\"");
        }
      });
  XML_SetEntityDeclHandler(
      parser, [](void* data, const XML_Char* name, int, const XML_Char*, int, const XML_Char*,
                 const XML_Char*, const XML_Char*, const XML_Char*) {
        Self(data)->Fail(std::string("entity declarations are not supported: ") + name);
      });
  XML_SetSkippedEntityHandler(parser, [](void* data, const XML_Char* name, int) {
    Self(data)->Fail(std::string("undefined entity &") + name + ";");
  });
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** atts) {
        Self(data)->OnStart(name, atts);
      },
      [](void* data, const XML_Char*) { Self(data)->OnEnd(); });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* s, int len) {
    Self(data)->OnText(std::string_view(s, static_cast<size_t>(len)));
  });

  // One call: the input is below 2^31 bytes, XML_Parse's limit.
  const bool last = bad == std::string_view::npos;
  bool parsed = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), last) == XML_STATUS_OK;
  Status status = Status::Ok();
  if (finished_) {
    status = Status::Ok();
  } else if (!error_.ok()) {
    status = error_;
  } else if (!parsed) {
    status = ParserError();
  } else if (!last) {
    status = Status::Error("malformed XML: the byte at offset " + std::to_string(bad) +
                           " is not valid UTF-8");
  }
  XML_ParserFree(parser);
  parser_ = nullptr;
  return status;
}

void XmlReplyReader::Fail(std::string message) {
  if (finished_ || !error_.ok()) return;
  error_ = Status::Error(std::move(message));
  XML_StopParser(parser_, XML_FALSE);
}

void XmlReplyReader::Finish() {
  if (finished_ || !error_.ok()) return;
  finished_ = true;
  XML_StopParser(parser_, XML_FALSE);
}

Status XmlReplyReader::ParserError() const {
  XML_Error code = XML_GetErrorCode(parser_);
  return Status::Error(
      "malformed XML at line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
      std::to_string(XML_GetCurrentColumnNumber(parser_) + 1) + ": " + XML_ErrorString(code));
}

}  // namespace mireval::service
