// The configurations the documentation shows are ones the host releases that
// load this plug-in (0.10, 0.11) accept, and ones the driver reads: every JSON
// configuration example parses, and no page uses a declaration or expression
// form that only later releases know.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/config.h"
#include "support/files.h"
#include "support/status_matchers.h"

namespace mireval::driver {
namespace {

namespace fs = std::filesystem;

using mireval::testing::ReadFile;

// The pages users read: the README, docs/ and the examples.
std::vector<fs::path> UserPages() {
  const fs::path top = MIREVAL_SOURCE_DIR;
  std::vector<fs::path> pages = {top / "README.md", top / "CHANGELOG.md"};
  for (const fs::path& dir : {top / "docs", top / "examples"}) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      const std::string ext = entry.path().extension();
      if (entry.is_regular_file() && (ext == ".md" || ext == ".json" || ext == ".tf")) {
        pages.push_back(entry.path());
      }
    }
  }
  return pages;
}

struct Fence {
  std::string language;
  std::string body;
};

std::vector<Fence> FencedBlocks(const std::string& markdown) {
  std::vector<Fence> out;
  std::istringstream lines(markdown);
  std::string line;
  Fence* open = nullptr;
  while (std::getline(lines, line)) {
    if (line.rfind("```", 0) == 0) {
      if (open == nullptr) {
        out.push_back({line.substr(3), ""});
        open = &out.back();
      } else {
        open = nullptr;
      }
    } else if (open != nullptr) {
      open->body += line + "\n";
    }
  }
  return out;
}

// A JSON document is a configuration when it holds only configuration sections.
bool IsConfiguration(const nlohmann::json& doc) {
  if (!doc.is_object() || doc.empty()) return false;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (it.key() != "variable" && it.key() != "provider" && it.key() != "resource") return false;
  }
  return true;
}

VariableSources AnyVariable() {
  VariableSources vars;
  vars.environment = [](const std::string&) -> std::optional<std::string> { return "x"; };
  return vars;
}

TEST(DocExamplesTest, NoPageUsesFormsOnlyLaterHostReleasesKnow) {
  // The settings block's provider requirements and source addresses, and
  // expressions written bare (`= var.x`) instead of inside "${...}".
  const std::regex later(R"(required_providers|\bsource\s*=|=\s*var\.|:\s*var\.)");
  for (const fs::path& page : UserPages()) {
    std::istringstream lines(ReadFile(page));
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
      EXPECT_FALSE(std::regex_search(line, later)) << page << ":" << number << ": " << line;
    }
  }
}

TEST(DocExamplesTest, EveryJsonConfigurationParses) {
  int configurations = 0;
  auto check = [&](const std::string& text, const std::string& where) {
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    ASSERT_FALSE(doc.is_discarded()) << where << ": not JSON:\n" << text;
    if (!IsConfiguration(doc)) return;
    ++configurations;
    Result<Configuration> config = ParseConfiguration(text, AnyVariable());
    ASSERT_OK(config) << where;
    if (config->provider) {
      EXPECT_EQ(config->provider->raw.count("version"), 0u) << where;
    }
  };
  for (const fs::path& page : UserPages()) {
    const std::string text = ReadFile(page);
    if (page.extension() == ".json") {
      check(text, page);
      continue;
    }
    for (const Fence& fence : FencedBlocks(text)) {
      if (fence.language == "json") check(fence.body, page);
    }
  }
  // provider.md, the resource page, the driver's page and the demo.
  EXPECT_GE(configurations, 4);
}

}  // namespace
}  // namespace mireval::driver
