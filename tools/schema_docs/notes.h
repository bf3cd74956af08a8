#ifndef MIREVAL_TOOLS_SCHEMA_DOCS_NOTES_H_
#define MIREVAL_TOOLS_SCHEMA_DOCS_NOTES_H_

#include <map>
#include <string>

namespace mireval::schema_docs {

// What the reference says of a resource attribute beyond its declaration:
// the declarations carry name, type, required or computed, and (for the
// provider) the description; the instance's attributes have no description
// on the wire, so their meaning is written here, once.
struct AttributeNote {
  std::string accepts;  // what may be written (required attributes only)
  std::string meaning;
  std::string sent_as;  // how it reaches the service (required attributes only)
};

// The notes of the instance resource, by attribute name; "id" included.
// The generator refuses to run when these and the declarations disagree on
// the names.
const std::map<std::string, AttributeNote>& InstanceNotes();

// The registry front matter of a page: its title and a one-line description.
struct PageNote {
  std::string path;  // below docs/
  std::string title;
  std::string description;
};

// The generated pages: the provider's and the instance resource's.
const PageNote& ProviderPage();
const PageNote& InstancePage();

}  // namespace mireval::schema_docs

#endif  // MIREVAL_TOOLS_SCHEMA_DOCS_NOTES_H_
