/*
 * Builds the reference text from the provider's declarations and the notes, and compares or
 * replaces it in the pages on disk. StalePages drives the work: GeneratePages renders the parts,
 * Splice puts them into the text read from each file, and a page is stale when the result differs
 * from what was read. Text outside the generated parts passes through unchanged, so hand-written
 * prose survives a rewrite. Failures travel up as a Status, and the first one ends the run.
 */
#include "schema_docs/schema_docs.h"

#include <fstream>
#include <set>
#include <sstream>

#include "provider/provider.h"
#include "schema_docs/notes.h"

namespace mireval::schema_docs {
namespace {

using framework::Schema;
using framework::SchemaMap;

std::string TypeName(framework::ValueType type) {
  if (type == framework::TypeBool) return "boolean";
  if (type == framework::TypeInt) return "integer";
  if (type == framework::TypeFloat) return "number";
  if (type == framework::TypeString) return "text";
  if (type == framework::TypeList) return "list";
  if (type == framework::TypeMap) return "map";
  if (type == framework::TypeSet) return "set";
  return type.String();
}

std::string Code(const std::string& name) { return "`" + name + "`"; }

// The empty name marks this part as front matter for ReplacePart. The title goes between double
// quotes and the description is indented by two spaces under "|-", both unescaped, so a double
// quote in a title or a line feed in a description would spoil the block.
GeneratedPart FrontMatter(const PageNote& page) {
  return {"", "---\npage_title: \"" + page.title + "\"\nsubcategory: \"\"\ndescription: |-\n  " +
                  page.description + "\n---\n"};
}

// One table of the provider's attributes with `required` as given.
std::string ProviderTable(const SchemaMap& schema, bool required) {
  std::string out = "| Attribute | Type | Description |\n|---|---|---|\n";
  for (const auto& [name, s] : schema) {
    if (s.Required != required) continue;
    out += "| " + Code(name) + " | " + TypeName(s.Type) + " | " + s.Description + " |\n";
  }
  return out;
}

GeneratedPage ProviderReference(const framework::Provider& provider) {
  GeneratedPage page{ProviderPage().path, {FrontMatter(ProviderPage())}};
  bool any_optional = false;
  // Without this check a provider whose attributes are all required would get an "Optional:"
  // heading over an empty table.
  for (const auto& entry : provider.Schema) any_optional |= !entry.second.Required;
  std::string text = ProviderTable(provider.Schema, true);
  if (any_optional) text += "\nOptional:\n\n" + ProviderTable(provider.Schema, false);
  page.parts.push_back({"provider attributes", text});
  return page;
}

// Compares the names in both directions, so that neither an undocumented attribute nor a leftover
// note goes unnoticed. The sets are sorted, so the alphabetically first mismatch is the one
// reported, with missing notes before surplus ones.
Status CheckNotes(const SchemaMap& schema) {
  std::set<std::string> declared = {"id"};  // every resource has it
  for (const auto& entry : schema) declared.insert(entry.first);
  std::set<std::string> noted;
  for (const auto& entry : InstanceNotes()) noted.insert(entry.first);
  for (const std::string& name : declared) {
    if (!noted.count(name)) return Status::Error("no note for the attribute \"" + name + "\"");
  }
  for (const std::string& name : noted) {
    if (!declared.count(name)) {
      return Status::Error("a note for \"" + name + "\", which is not declared");
    }
  }
  return Status::Ok();
}

std::string RequiredTable(const SchemaMap& schema) {
  std::string out =
      "| Argument | Type | Accepts | Meaning | Sent to the service as |\n|---|---|---|---|---|\n";
  for (const auto& [name, s] : schema) {
    if (!s.Required) continue;
    // at() would throw for an absent name; InstanceReference runs CheckNotes first, which
    // guarantees the entry.
    const AttributeNote& note = InstanceNotes().at(name);
    out += "| " + Code(name) + " | " + TypeName(s.Type) + " | " + note.accepts + " | " +
           note.meaning + " | " + note.sent_as + " |\n";
  }
  return out;
}

std::string ComputedTable(const SchemaMap& schema) {
  std::string out = "| Attribute | Type | Meaning |\n|---|---|---|\n";
  // The row for "id" is written by hand because CheckNotes counts it as declared without finding
  // it in the schema.
  out += "| `id` | text | " + InstanceNotes().at("id").meaning + " |\n";
  for (const auto& [name, s] : schema) {
    if (!s.Computed) continue;
    out += "| " + Code(name) + " | " + TypeName(s.Type) + " | " + InstanceNotes().at(name).meaning +
           " |\n";
  }
  return out;
}

Result<GeneratedPage> InstanceReference(const framework::Provider& provider) {
  const SchemaMap& schema = provider.ResourcesMap.at(provider::kInstanceType).Schema;
  if (Status notes = CheckNotes(schema); !notes.ok()) return notes;
  return GeneratedPage{InstancePage().path,
                       {FrontMatter(InstancePage()),
                        {"required arguments", RequiredTable(schema)},
                        {"computed attributes", ComputedTable(schema)}}};
}

// Where the front matter ends: just past its closing "---\n"; 0 for none.
size_t FrontMatterEnd(const std::string& text) {
  if (text.rfind("---\n", 0) != 0) return 0;
  // The search starts at the line feed of the opening "---\n" (index 3), so an empty block is
  // recognised too: in "---\n---\n" the match is at 3 and the result is 3 + 5 = 8.
  size_t close = text.find("\n---\n", 3);
  return close == std::string::npos ? 0 : close + 5;
}

Result<std::string> ReplacePart(const std::string& text, const GeneratedPart& part) {
  // Front matter has no markers. A page without any has an end of 0, so the new block is put
  // before its whole text.
  if (part.name.empty()) return part.text + text.substr(FrontMatterEnd(text));
  const std::string begin = "<!-- schema: " + part.name + " -->\n";
  const std::string end = "<!-- end of schema: " + part.name + " -->\n";
  size_t from = text.find(begin);
  // The end marker is looked for after the begin marker, so a pair in the wrong order counts as
  // missing.
  size_t to = from == std::string::npos ? from : text.find(end, from);
  if (to == std::string::npos) {
    return Status::Error("no lines \"" + begin.substr(0, begin.size() - 1) + "\" ... \"" +
                         end.substr(0, end.size() - 1) + "\"");
  }
  // Moving past the begin marker while `to` stays at the start of the end marker keeps both lines
  // in the page, which lets the next run find them again.
  from += begin.size();
  return text.substr(0, from) + part.text + text.substr(to);
}

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::Error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

Result<std::vector<GeneratedPage>> GeneratePages() {
  std::unique_ptr<framework::Provider> provider = provider::Provider();
  Result<GeneratedPage> instance = InstanceReference(*provider);
  if (!instance.ok()) return instance.status();
  return std::vector<GeneratedPage>{ProviderReference(*provider), std::move(*instance)};
}

Result<std::string> Splice(const std::string& text, const GeneratedPage& page) {
  // Each part is located afresh in the result of the one before, since a replacement may shift the
  // positions that follow.
  std::string out = text;
  for (const GeneratedPart& part : page.parts) {
    Result<std::string> next = ReplacePart(out, part);
    if (!next.ok()) return Status::Error(page.path + ": " + next.status().message());
    out = std::move(*next);
  }
  return out;
}

Result<std::vector<std::string>> StalePages(const std::string& docs_dir, bool write) {
  Result<std::vector<GeneratedPage>> pages = GeneratePages();
  if (!pages.ok()) return pages.status();
  std::vector<std::string> stale;
  for (const GeneratedPage& page : *pages) {
    const std::string path = docs_dir + "/" + page.path;
    Result<std::string> text = ReadFile(path);
    if (!text.ok()) return text.status();
    Result<std::string> wanted = Splice(*text, page);
    if (!wanted.ok()) return wanted.status();
    // An up-to-date page is left untouched even with `write`. The comparison is byte for byte,
    // which is why the files are opened in binary mode.
    if (*wanted == *text) continue;
    stale.push_back(page.path);
    if (!write) continue;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << *wanted;
    // A failed open also leaves the stream in a failed state, so this one check covers opening and
    // writing. Pages rewritten earlier in the loop stay rewritten when a later one fails.
    if (!out.flush()) return Status::Error("cannot write " + path);
  }
  return stale;
}

}  // namespace mireval::schema_docs
