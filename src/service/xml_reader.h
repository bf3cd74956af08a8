#ifndef MIREVAL_SERVICE_XML_READER_H_
#define MIREVAL_SERVICE_XML_READER_H_

// The one parser set-up for every document a reply carries (instance
// documents and the service's error documents), so both readers hold the
// same guarantees:
// - the input is read as UTF-8 and nothing else: a byte-order mark of
//   UTF-16 or UTF-32, a NUL byte or any byte that is not part of valid UTF-8
//   makes it malformed before the parser sees it (the parser would otherwise
//   detect UTF-16 on its own), and an XML declaration naming another version
//   or encoding is refused;
// - the document type declaration is blanked out before parsing, and should
//   one reach the parser all the same, an entity declaration stops it when
//   seen and a reference to an unknown entity when met: no entity a reply
//   declares is ever expanded, nothing is ever loaded;
// - input longer than kMaxReplyBytes is refused, so the parser's memory is
//   bounded by the reply bound.

#include <string>
#include <string_view>

#include "common/status.h"

struct XML_ParserStruct;

namespace mireval::service {

// One reading of one document. Not thread-safe; lives for one call.
class XmlReplyReader {
 public:
  virtual ~XmlReplyReader() = default;

  // Parses `xml`, calling the handlers in document order until the input
  // ends, Finish or Fail is called, or the parser meets an error. Ok when
  // the document was complete or Finish was called; otherwise the error
  // ("malformed XML at line L, column C: ..." for the parser's own).
  Status Read(std::string_view xml);

 protected:
  // An element's start: its qualified name and its attributes (name, value,
  // ..., null).
  virtual void OnStart(std::string_view name, const char** attributes) = 0;
  virtual void OnEnd() = 0;
  // Character data (a piece of it; pieces come in order).
  virtual void OnText(std::string_view text) = 0;

  // Stops the reading with `message` as its error.
  void Fail(std::string message);
  // Stops the reading successfully; nothing after this point is read.
  void Finish();

 private:
  static XmlReplyReader* Self(void* data) { return static_cast<XmlReplyReader*>(data); }
  Status ParserError() const;

  XML_ParserStruct* parser_ = nullptr;
  Status error_;
  bool finished_ = false;
};

}  // namespace mireval::service

#endif  // MIREVAL_SERVICE_XML_READER_H_
