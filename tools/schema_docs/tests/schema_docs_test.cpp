// The checked-in reference pages are what the provider's declarations
// generate, and a page that drifts is found and mended.

#include "schema_docs/schema_docs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/files.h"
#include "support/status_matchers.h"

namespace mireval::schema_docs {
namespace {

namespace fs = std::filesystem;

using mireval::testing::ReadFile;
using mireval::testing::WriteFile;

TEST(SchemaDocsTest, CheckedInPagesAreWhatTheDeclarationsGenerate) {
  Result<std::vector<std::string>> stale =
      StalePages(std::string(MIREVAL_SOURCE_DIR) + "/docs", /*write=*/false);
  ASSERT_OK(stale);
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(stale->empty()) << "differs: " << stale->front()
                              << "; run build/tools/schema_docs/mireval-schema-docs --write docs";
}

TEST(SchemaDocsTest, PagesCarryTheDeclaredNamesTypesAndDescriptions) {
  Result<std::vector<GeneratedPage>> pages = GeneratePages();
  ASSERT_OK(pages);
  ASSERT_EQ(pages->size(), 2u);
  std::string all;
  for (const GeneratedPage& page : *pages) {
    for (const GeneratedPart& part : page.parts) all += part.text;
  }
  // The rows are sought in the generated text, not in the files. Several stop before the end of
  // the row, which leaves the rest of the wording free to change. The `opened_port` row pins the
  // declared type, text, next to a note that speaks of a port number.
  for (const char* row : {
           "| `timeout` | integer | Max. wait time we should wait for a successful connection to "
           "the API |",
           "| `username` | text | username used to authenticate with the service provider |",
           "| `opened_port` | text | port number",
           "| `id` | text | the service's identifier of the instance |",
           "| `external_ip_address` | text |",
           "page_title: \"mireval_instance Resource - terraform-provider-mireval\"\nsubcategory: "
           "\"\"\ndescription: |-\n  One compute instance",
       }) {
    EXPECT_NE(all.find(row), std::string::npos) << row;
  }
}

// Gives each test its own copy of the checked-in docs, so that pages can be damaged without
// touching the source tree.
class DriftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running.
    ASSERT_FALSE(dir_.empty());
    fs::copy(fs::path(MIREVAL_SOURCE_DIR) / "docs", dir_, fs::copy_options::recursive);
  }

  mireval::testing::TempDir temp_{"mireval-docs."};
  // Must stay declared after temp_, because members are initialised in declaration order and this
  // one reads temp_.path().
  const fs::path dir_ = temp_.path();
};

// Damages one page at a time and expects exactly that page to be reported, then restored byte for
// byte. This holds only while the checked-in pages are current. The last two cases share a page,
// so the third relies on the second having been mended.
TEST_F(DriftTest, AChangedRowOrFrontMatterIsFoundAndRewritten) {
  struct Case {
    const char* page;
    const char* from;
    const char* to;
  } cases[] = {
      {"provider.md", "| `endpoint` | text | The URL to the API |", "| `endpoint` | text | URL |"},
      {"resources/mireval_instance.md", "| `isolated` | text |", "| `isolated` | boolean |"},
      {"resources/mireval_instance.md", "page_title:", "title:"},
  };
  for (const Case& c : cases) {
    const fs::path page = dir_ / c.page;
    const std::string good = ReadFile(page);
    std::string bad = good;
    size_t at = bad.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    bad.replace(at, std::string(c.from).size(), c.to);
    WriteFile(page, bad);

    Result<std::vector<std::string>> stale = StalePages(dir_, /*write=*/false);
    ASSERT_OK(stale);
    EXPECT_EQ(*stale, std::vector<std::string>{c.page}) << c.from;
    ASSERT_OK(StalePages(dir_, /*write=*/true));
    EXPECT_EQ(ReadFile(page), good) << c.from;
  }
}

TEST_F(DriftTest, APageWithoutItsMarkersIsAnErrorNamingThePart) {
  const fs::path page = dir_ / "provider.md";
  std::string text = ReadFile(page);
  // Erases from the end marker to the end of the file, so the begin marker is still found and the
  // search for its partner is what fails. The "provider.md: " expected below is the prefix that
  // Splice adds.
  text.erase(text.find("<!-- end of schema: provider attributes -->"));
  WriteFile(page, text);
  Result<std::vector<std::string>> stale = StalePages(dir_, /*write=*/false);
  ASSERT_FALSE(stale.ok());
  EXPECT_NE(stale.status().message().find("provider.md: no lines \"<!-- schema: provider "
                                          "attributes -->\""),
            std::string::npos)
      << stale.status().message();
}

}  // namespace
}  // namespace mireval::schema_docs
