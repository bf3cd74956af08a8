#include "provider/white_space.h"

#include <gtest/gtest.h>

#include <string>

namespace mireval::provider {
namespace {

struct Case {
  const char* label;
  std::string text;
  bool has_non_space;
};

TEST(WhiteSpaceTest, PresentOnlyWhenSomethingBesidesWhiteSpaceRemains) {
  const Case cases[] = {
      {"empty", "", false},
      {"ascii blanks and controls", " \t\n\v\f\r", false},
      {"next line U+0085", "\xC2\x85", false},
      {"no-break space U+00A0", "\xC2\xA0", false},
      {"ogham space U+1680", "\xE1\x9A\x80", false},
      {"en quad U+2000 and hair space U+200A", "\xE2\x80\x80\xE2\x80\x8A", false},
      {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", false},
      {"narrow no-break, math, ideographic", "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80", false},
      {"address", "10.0.0.1", true},
      {"address in blanks and line breaks", " \r\n10.0.0.1\t \n", true},
      {"address in no-break spaces",
       "\xC2\xA0"
       "1.2.3.4"
       "\xC2\xA0",
       true},
      // Not white space, though they look like it or border the ranges.
      {"zero-width space U+200B", "\xE2\x80\x8B", true},
      {"U+1FFF below the quads", "\xE1\xBF\xBF", true},
      {"byte-order mark U+FEFF", "\xEF\xBB\xBF", true},
      {"unit separator U+001F", "\x1F", true},
      {"NUL", std::string(1, '\0'), true},
      // Broken UTF-8 counts as a character, never as white space.
      {"lone continuation byte", "\x85", true},
      {"overlong blank", "\xC0\xA0", true},
      {"truncated no-break space", "\xC2", true},
      {"encoded surrogate", "\xED\xA0\x80", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasNonSpace(c.text), c.has_non_space) << c.label;
  }
}

}  // namespace
}  // namespace mireval::provider
