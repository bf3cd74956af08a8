// The rule every request URL passes, and how URLs are shown.

#include "service/url.h"

#include "service/shown_text.h"
#include "support/status_matchers.h"

#include <gtest/gtest.h>

#include <string>

namespace mireval::service {
namespace {

TEST(CheckRequestUrlTest, HostileUrlsTable) {
  struct Case {
    std::string url;
    const char* reason;  // nullptr: accepted
  } cases[] = {
      {"https://svc.test/", nullptr},
      {"HTTPS://Svc.Test:443/v1/", nullptr},
      {"https://u:p@svc.test/", nullptr},
      {"https://u%40x:p%3A@svc.test/", nullptr},
      {"https://[2001:db8::1]:8443/", nullptr},
      {"https://203.0.113.9/", nullptr},
      {"http://127.0.0.1:8080/", nullptr},
      {"http://127.255.0.1/", nullptr},
      {"http://localhost/", nullptr},
      {"http://LOCALHOST./", nullptr},
      {"http://[::1]:1/", nullptr},
      {"http://[0:0:0:0:0:0:0:1]/", nullptr},
      {"https://svc.test/a b", nullptr},  // the path is the HTTP layer's to judge
      // control bytes, anywhere
      {std::string("http://127.1:8\0@127.0.0.1/", 26), "it holds the control byte \\x00"},
      {std::string("https://127.0.0.1/api\0/zzz", 26), "it holds the control byte \\x00"},
      {"https://svc.test/\r\nHost: x", "it holds the control byte \\x0D"},
      {"https://svc.test\t/", "it holds the control byte \\x09"},
      {"https://svc.test/\x7F", "it holds the control byte \\x7F"},
      // odd schemes and shapes
      {"ftp://svc.test/", "requests go only to https URLs (plain http only to a loopback host)"},
      {"file:///etc/passwd", "its host part is not well-formed"},
      {"svc.test", "it is not an absolute URL"},
      {"://svc.test/", "it is not an absolute URL"},
      {"1http://127.0.0.1/", "it is not an absolute URL"},
      {"https:/svc.test/", "it is not an absolute URL"},
      {"", "it is not an absolute URL"},
      {"https:///", "its host part is not well-formed"},
      // plain http to other hosts, and hosts that only look like loopback
      {"http://svc.test/", "requests go only to https URLs (plain http only to a loopback host)"},
      {"http://128.0.0.1/", "requests go only to https URLs (plain http only to a loopback host)"},
      {"http://127.1/", "requests go only to https URLs (plain http only to a loopback host)"},
      {"http://0x7f.0.0.1/", "requests go only to https URLs (plain http only to a loopback host)"},
      {"http://2130706433/", "requests go only to https URLs (plain http only to a loopback host)"},
      {"http://localhost.evil.test/",
       "requests go only to https URLs (plain http only to a loopback host)"},
      {"http://127.0.0.1.evil.test/",
       "requests go only to https URLs (plain http only to a loopback host)"},
      {"http://[::ffff:127.0.0.1]/",
       "requests go only to https URLs (plain http only to a loopback host)"},
      // authorities that parsers split differently
      {"http://evil.test@127.0.0.1@evil.test/", "its host part is not well-formed"},
      {"http://127.0.0.1\\@evil.test/", "its host part is not well-formed"},
      {"http://127.0.0.1%2f@evil.test/",  // the host is evil.test
       "requests go only to https URLs (plain http only to a loopback host)"},
      {"http://127.0.0.%31/", "its host part is not well-formed"},
      {"http://[::1%25lo]/", "its host part is not well-formed"},
      {"http://[::1/", "its host part is not well-formed"},
      {"http://[::1]x/", "its host part is not well-formed"},
      {"http://127.0.0.1:80x/", "its host part is not well-formed"},
      {"http://127.0.0.1:65536/", "its host part is not well-formed"},
      {"http://127.0.0.1:123456/", "its host part is not well-formed"},
      {"http://127.0.0.1 /", "its host part is not well-formed"},
      {"https://sv\xC3\xA9.test/", "its host part is not well-formed"},
      {"https://u:p w@svc.test/", "its host part is not well-formed"},
  };
  for (const Case& c : cases) {
    Status status = CheckRequestUrl(c.url);
    if (c.reason == nullptr) {
      EXPECT_OK(status) << UrlForDisplay(c.url);
    } else {
      std::string want = "\"";  // appended: see CheckRequestUrl on g++ 12's -Wrestrict
      want.append(UrlForDisplay(c.url)).append("\" refused: ").append(c.reason);
      EXPECT_EQ(want, status.message());
    }
  }
}

TEST(UrlForDisplayTest, Table) {
  struct Case {
    std::string url, shown;
  } cases[] = {
      {"https://svc.test/v1/", "https://svc.test/v1/"},
      {"https://u:secret@svc.test/", "https://u:xxxxx@svc.test/"},
      {"https://u:@svc.test/", "https://u:xxxxx@svc.test/"},
      {"https://u@svc.test/", "https://u@svc.test/"},
      {"https://u:a:b@svc.test/", "https://u:xxxxx@svc.test/"},
      {"https://u:p@q@svc.test/", "https://u:xxxxx@svc.test/"},
      {"https://svc.test/a@b:c", "https://svc.test/a@b:c"},
      {"https://svc.test:8443/", "https://svc.test:8443/"},
      {"https://u:pw@svc.test/\r\n", "https://u:xxxxx@svc.test/\\x0D\\x0A"},
      {std::string("http://127.1:8\0@127.0.0.1/", 26), "http://127.1:xxxxx@127.0.0.1/"},
      {std::string("https://h/\0\x1F\x7F", 13), "https://h/\\x00\\x1F\\x7F"},
      {"not a url", "not a url"},
      {"\x01s://:p@h/", "\\x01s://:xxxxx@h/"},  // bytes before the password escaped too
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, UrlForDisplay(c.url)) << c.shown;
}

// A password is hidden whether or not the URL parses: one holding '/', '?'
// or '#' cuts the authority short, and "user:12" even looks like a host and
// port.
TEST(UrlForDisplayTest, PasswordsAreHiddenWhenTheUrlDoesNotParse) {
  struct Case {
    std::string url, shown;
  } cases[] = {
      {"https://user:pa/ss@host/", "https://user:xxxxx@host/"},
      {"https://user:pa?ss@host/x", "https://user:xxxxx@host/x"},
      {"https://user:pa#ss@host/", "https://user:xxxxx@host/"},
      {"https://user:12/ss@host/", "https://user:xxxxx@host/"},
      {"https://user:p/a@b/c@host/", "https://user:xxxxx@host/"},
      {"user:pa/ss@host/", "user:xxxxx@host/"},
      {"//user:pa/ss@host", "//user:xxxxx@host"},
      {"https://host/path:x", "https://host/path:x"},
      {"https:/host:8/x", "https:/host:8/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, UrlForDisplay(c.url)) << c.url;
  Status refused = CheckRequestUrl("https://user:pa/ss@host/");
  EXPECT_EQ("\"https://user:xxxxx@host/\" refused: its host part is not well-formed",
            refused.message());
}

// What a URL holds is escaped as in every error (C1 and bidirectional
// controls, bytes that are not UTF-8 too) and bounded.
TEST(UrlForDisplayTest, EscapesAndBoundsWhatItShows) {
  EXPECT_EQ("https://h/\\u009B2J\\u202Ex\\xFF\\xC3", UrlForDisplay("https://h/\xC2\x9B"
                                                                   "2J\xE2\x80\xAE"
                                                                   "x\xFF\xC3"));
  const std::string url = "https://h/" + std::string(3 << 20, 'a');
  EXPECT_EQ(url.substr(0, kMaxShownUrlBytes) + "... (" +
                std::to_string(url.size() - kMaxShownUrlBytes) + " bytes cut)",
            UrlForDisplay(url));
}

}  // namespace
}  // namespace mireval::service
