#ifndef MIREVAL_TOOLS_SCHEMA_DOCS_SCHEMA_DOCS_H_
#define MIREVAL_TOOLS_SCHEMA_DOCS_SCHEMA_DOCS_H_

#include <string>
#include <vector>

#include "common/status.h"

// The argument and attribute reference of the user docs, generated from the
// provider's declarations (names, types, required or computed, descriptions)
// and the notes of notes.h. A page holds each generated part between the
// lines "<!-- schema: NAME -->" and "<!-- end of schema: NAME -->"; its
// registry front matter ("---" ... "---", at the top) is generated whole.
namespace mireval::schema_docs {

struct GeneratedPart {
  std::string name;  // the marker's NAME; empty for the front matter
  std::string text;  // the lines between the markers, each ending in "\n"
};

struct GeneratedPage {
  std::string path;  // below docs/
  std::vector<GeneratedPart> parts;
};

// Every generated page. An error when the notes and the declarations do not
// name the same attributes.
Result<std::vector<GeneratedPage>> GeneratePages();

// `text` with the page's parts put in. An error naming the part when its
// markers are missing.
Result<std::string> Splice(const std::string& text, const GeneratedPage& page);

// The pages below `docs_dir` whose text differs from what the declarations
// generate (paths below docs/); with `write`, those pages are rewritten.
Result<std::vector<std::string>> StalePages(const std::string& docs_dir, bool write);

}  // namespace mireval::schema_docs

#endif  // MIREVAL_TOOLS_SCHEMA_DOCS_SCHEMA_DOCS_H_
