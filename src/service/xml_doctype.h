#ifndef MIREVAL_SERVICE_XML_DOCTYPE_H_
#define MIREVAL_SERVICE_XML_DOCTYPE_H_

#include <optional>
#include <string>
#include <string_view>

namespace mireval::service {

// When the prolog of `xml` (after an optional byte order mark, white space,
// the XML declaration, comments and processing instructions) holds a
// complete document type declaration, returns a copy of `xml` with that
// declaration replaced by blanks (line breaks kept, so positions in error
// texts stay true). Otherwise nullopt: the document is left to the parser as
// it is. Whatever the declaration held (entities, parameter entities, an
// external subset) is thereby never seen, let alone expanded or loaded; a
// later reference to such an entity is an undefined entity.
std::optional<std::string> WithoutDocumentType(std::string_view xml);

}  // namespace mireval::service

#endif  // MIREVAL_SERVICE_XML_DOCTYPE_H_
