#include "service/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace mireval::service {
namespace {

// What neither an error nor a log line may show raw, and how each is shown.
TEST(ForErrorTest, EscapesWhatATerminalActsOnAndWhatIsNotUtf8) {
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"plain text and UTF-8 kept", "i-1 caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "i-1 caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"line breaks and tab", "a\r\nb\tc", "a\\x0D\\x0Ab\\x09c"},
      {"NUL, ESC and DEL", std::string("\0\x1B[2J\x7F", 6), "\\x00\\x1B[2J\\x7F"},
      {"C1 CSI and NEL",
       "\xC2\x9B"
       "31m\xC2\x85",
       "\\u009B31m\\u0085"},
      {"OSC 8 hyperlink from C1",
       "\xC2\x9D"
       "8;;https://evil.test\xC2\x9C"
       "x",
       "\\u009D8;;https://evil.test\\u009Cx"},
      {"bidi overrides and isolates",
       "a\xE2\x80\xAE"
       "b\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9",
       "a\\u202Eb\\u202A\\u2066\\u2069"},
      {"neighbours of the bidi controls kept", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xAA",
       "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xAA"},
      {"stray and truncated bytes",
       "a\xFF"
       "b\xC3",
       "a\\xFFb\\xC3"},
      {"overlong form and surrogate", "\xC0\xAF\xED\xA0\x80", "\\xC0\\xAF\\xED\\xA0\\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, ForError(c.in, 1000)) << c.what;
}

// A cut never splits a character or an escape, and says what it left out.
TEST(ForErrorTest, CutsAtACharacterBoundaryAndCountsTheBytesCut) {
  struct Case {
    const char* what;
    std::string in;
    size_t max;
    std::string out;
  } cases[] = {
      {"fits exactly", "abcd", 4, "abcd"},
      {"one byte over", "abcde", 4, "abcd... (1 bytes cut)"},
      {"a two-byte character that does not fit whole", "abc\xC3\xA9", 4, "abc... (2 bytes cut)"},
      {"a four-byte character", "a\xF0\x9F\x98\x80", 4, "a... (4 bytes cut)"},
      {"an escape that does not fit whole", "ab\n", 4, "ab... (1 bytes cut)"},
      {"a C1 escape that does not fit whole", "ab\xC2\x9B", 7, "ab... (2 bytes cut)"},
      {"nothing fits", "\xE2\x80\xAE", 3, "... (3 bytes cut)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, ForError(c.in, c.max)) << c.what;
  EscapedPrefix prefix = EscapeForError("x\xC3\xA9y", 2);
  EXPECT_EQ("x", prefix.text);
  EXPECT_EQ(3u, prefix.omitted);
}

TEST(BoundedErrorTest, NoErrorTextExceedsTheBound) {
  EXPECT_EQ("short", BoundedError("short"));
  const std::string exact(kMaxErrorBytes, 'a');
  EXPECT_EQ(exact, BoundedError(exact));
  for (const std::string& long_text :
       {std::string(kMaxErrorBytes + 1, 'a'), std::string(9437238, 'b'),
        std::string(kMaxErrorBytes - 30, 'c') + std::string(200, '\xE2') + "\x82\xAC",
        "x" + std::string(3000, ' ') + std::string(4000, '\xC3') + std::string(4000, '\xA9')}) {
    std::string bounded = BoundedError(long_text);
    EXPECT_LE(bounded.size(), kMaxErrorBytes);
    size_t marker = bounded.rfind("... (");
    ASSERT_NE(std::string::npos, marker);
    EXPECT_EQ(long_text.substr(0, marker), bounded.substr(0, marker));
    EXPECT_EQ("... (" + std::to_string(long_text.size() - marker) + " bytes cut)",
              bounded.substr(marker));
  }
  // A cut through valid UTF-8 leaves whole characters only.
  std::string euros;
  while (euros.size() < kMaxErrorBytes + 10) euros += "\xE2\x82\xAC";
  std::string bounded = BoundedError(euros);
  EXPECT_EQ(0u, bounded.rfind("... (") % 3);
  EXPECT_EQ(std::string::npos, FirstNonUtf8Byte(bounded));
}

// A log line keeps the data as it came (line feeds, tabs, percent signs,
// bytes that are not UTF-8) but not what would steer the terminal.
TEST(ForLogTest, KeepsDataButNotTerminalControls) {
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"multi-line body stays several lines", "<a>\n\t1%s\n</a>", "<a>\n\t1%s\n</a>"},
      {"carriage return, ESC, BEL, DEL", "a\r\n\x1B]0;title\x07\x7F",
       "a\\x0D\n\\x1B]0;title\\x07\\x7F"},
      {"C1 and bidi controls",
       "\xC2\x9B"
       "2J\xE2\x80\xAE",
       "\\u009B2J\\u202E"},
      {"bytes that are not UTF-8 verbatim", "\xFF\xC3", "\xFF\xC3"},
      {"but a raw C1 byte, a control sequence to an 8-bit terminal, escaped",
       "\x9B"
       "2J\x80",
       "\\x9B2J\\x80"},
      {"UTF-8 kept", "caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, ForLog(c.in)) << c.what;
}

TEST(FirstNonUtf8ByteTest, FindsNulAndInvalidBytes) {
  EXPECT_EQ(std::string::npos, FirstNonUtf8Byte("<a>caf\xC3\xA9</a>"));
  EXPECT_EQ(1u, FirstNonUtf8Byte(std::string("<\0a\0", 4)));
  EXPECT_EQ(0u, FirstNonUtf8Byte("\xFF\xFE<"));
  EXPECT_EQ(3u, FirstNonUtf8Byte("abc\xE2\x82"));
}

}  // namespace
}  // namespace mireval::service
