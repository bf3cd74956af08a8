// mireval-schema-docs [--write] DOCS_DIR: checks that the reference parts of
// the pages below DOCS_DIR are what the provider's declarations generate
// (exit 0), or names the pages that differ (exit 1); with --write it
// rewrites them instead. Exit 2 for a usage error or an unusable page.

#include <cstring>
#include <iostream>

#include "schema_docs/schema_docs.h"

int main(int argc, char** argv) {
  bool write = argc == 3 && std::strcmp(argv[1], "--write") == 0;
  if (argc != 2 && !write) {
    std::cerr << "usage: mireval-schema-docs [--write] DOCS_DIR\n";
    return 2;
  }
  mireval::Result<std::vector<std::string>> stale =
      mireval::schema_docs::StalePages(argv[argc - 1], write);
  if (!stale.ok()) {
    std::cerr << "mireval-schema-docs: " << stale.status().message() << "\n";
    return 2;
  }
  for (const std::string& page : *stale) {
    std::cout << (write ? "rewrote " : "differs from the declarations: ") << page << "\n";
  }
  if (!write && !stale->empty()) {
    std::cout << "run: mireval-schema-docs --write " << argv[argc - 1] << "\n";
    return 1;
  }
  return 0;
}
