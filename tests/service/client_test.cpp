#include "service/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "service/shown_text.h"
#include "service/url.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"

namespace mireval::service {
namespace {

// An HTTP layer that records each request and answers from a script.
class FakeTransport : public HttpTransport {
 public:
  struct Answer {
    Status error;  // when not ok, the exchange fails with it
    bool not_sent = false;
    HttpResponse response;
  };

  void Reply(int64_t status, std::string body) { answers_.push_back({{}, false, {status, body}}); }
  void Fail(std::string cause, bool not_sent) {
    answers_.push_back({Status::Error(std::move(cause)), not_sent, {}});
  }

  Status Do(const HttpRequest& request, HttpResponse* response, bool* not_sent) override {
    requests.push_back(request);
    Answer answer = answers_.empty() ? Answer{{}, false, {200, ""}} : answers_.front();
    if (!answers_.empty()) answers_.pop_front();
    *not_sent = answer.not_sent;
    if (answer.error.ok()) *response = answer.response;
    return answer.error;
  }

  std::vector<HttpRequest> requests;

 private:
  std::deque<Answer> answers_;
};

std::string Header(const HttpRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return value;
  }
  return "<absent>";
}

class ClientTest : public testing::Test {
 protected:
  ClientTest() {
    client_.Username = "user";
    client_.Password = "S3cret-pw";
    client_.Endpoint = "https://svc.test/api";
    client_.transport = &http_;
  }

  FakeTransport http_;
  MirevalClient client_;
  support::ProcessLogCapture log_;
};

TEST_F(ClientTest, CreatePostsTheEncodedRecordAndDecodesTheReply) {
  http_.Reply(201, "<instance><id>i-1</id><status>pending</status></instance>");
  InstancePost post;
  post.Name = "web";
  post.SoftwareId = "sw";
  const std::string sent = EncodeInstancePost(post);
  Result<ServiceReply> reply = client_.CreateInstance(&post);
  ASSERT_OK(reply);
  ASSERT_EQ(1u, http_.requests.size());
  const HttpRequest& request = http_.requests[0];
  EXPECT_EQ("POST", request.method);
  EXPECT_EQ("https://svc.test/api/instances.xml", request.url);
  EXPECT_EQ(sent, request.body);
  EXPECT_EQ("text/xml; charset=utf-8", Header(request, "Content-Type"));
  EXPECT_EQ("Basic dXNlcjpTM2NyZXQtcHc=", Header(request, "Authorization"));
  EXPECT_EQ("i-1", post.Id);
  EXPECT_EQ("web", post.Name);
  EXPECT_EQ("sw", post.SoftwareId);
  EXPECT_EQ(201, reply->status);
  EXPECT_TRUE(reply->instance);
  EXPECT_TRUE(reply->id_present);
  EXPECT_EQ(
      (std::vector<std::string>{sent, "<instance><id>i-1</id><status>pending</status></instance>",
                                "New instance Id: i-1", "New instance name: web"}),
      log_.Messages());
}

TEST_F(ClientTest, CreateWithoutNameSendsAndKeepsAGeneratedOne) {
  InstancePost post;
  ASSERT_OK(client_.CreateInstance(&post));
  ASSERT_EQ(36u, post.Name.size());
  InstancePost sent;
  ASSERT_OK(DecodeInstance(http_.requests[0].body, &sent));
  EXPECT_EQ(post.Name, sent.Name);
  EXPECT_EQ("", sent.Id);
}

TEST_F(ClientTest, ReplyFlagsTellWhatTheBodyWas) {
  struct Case {
    const char* body;
    bool instance, id_present;
    std::string id;
  } cases[] = {
      {"<instance><id>9</id></instance>", true, true, "9"},
      {"<instance><id></id></instance>", true, true, ""},
      {"<instance><name>n</name></instance>", true, false, ""},
      {"<instance><id>9</id><name>", false, true, "9"},
      {"<error>quota</error>", false, false, ""},
      {"Service Unavailable", false, false, ""},
      {"", false, false, ""},
  };
  for (const Case& c : cases) {
    http_.Reply(500, c.body);
    InstancePost post;
    post.Name = "n";
    Result<ServiceReply> reply = client_.CreateInstance(&post);
    ASSERT_OK(reply) << c.body;
    EXPECT_EQ(500, reply->status) << c.body;
    EXPECT_EQ(c.body, reply->body);
    EXPECT_EQ(c.instance, reply->instance) << c.body;
    EXPECT_EQ(c.id_present, reply->id_present) << c.body;
    EXPECT_EQ(c.id, post.Id) << c.body;
  }
}

TEST_F(ClientTest, ReadGetsTheEscapedIdentifierAndKeepsAbsentFields) {
  http_.Reply(200,
              "<instance><id>a/b c</id><internal-ip-address>10.0.0.1"
              "</internal-ip-address></instance>");
  InstanceGet get;
  get.ExternalIpAddress = "203.0.113.9";
  ASSERT_OK(client_.ReadInstance("a/b c", &get));
  const HttpRequest& request = http_.requests[0];
  EXPECT_EQ("GET", request.method);
  EXPECT_EQ("https://svc.test/api/instances/a%2Fb%20c.xml", request.url);
  EXPECT_EQ("", request.body);
  EXPECT_EQ("text/xml; charset=utf-8", Header(request, "Content-Type"));
  EXPECT_EQ("Basic dXNlcjpTM2NyZXQtcHc=", Header(request, "Authorization"));
  EXPECT_EQ("203.0.113.9", get.ExternalIpAddress);
  EXPECT_EQ((std::vector<std::string>{
                "[INFO] Reading data for instance: a/b c",
                "[INFO] Data read for instance: <instance><id>a/b c</id><internal-ip-address>"
                "10.0.0.1</internal-ip-address></instance>",
                "[INFO] Instance Id: a/b c", "[INFO] Instance external ip: 203.0.113.9",
                "[INFO] Instance internal ip: 10.0.0.1"}),
            log_.Messages());
}

TEST_F(ClientTest, DeletePutsWithoutContentTypeAndPrintsTheBody) {
  const std::string body = "<instance><id>i-7</id><status>stopped</status></instance>";
  http_.Reply(200, body);
  testing::internal::CaptureStdout();
  Result<ServiceReply> reply = client_.DeleteInstance("i-7");
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_OK(reply);
  const HttpRequest& request = http_.requests[0];
  EXPECT_EQ("PUT", request.method);
  EXPECT_EQ("https://svc.test/api/instances/i-7/stop.xml", request.url);
  EXPECT_EQ("", request.body);
  EXPECT_EQ("<absent>", Header(request, "Content-Type"));
  EXPECT_EQ("Basic dXNlcjpTM2NyZXQtcHc=", Header(request, "Authorization"));
  EXPECT_EQ(body + "\n", out);
  EXPECT_EQ((std::vector<std::string>{
                "[INFO] Terminating instance: i-7", "[INFO] Deleted instance i-7",
                "[INFO]     instance name: ", "[INFO]     instance status: stopped"}),
            log_.Messages());
}

TEST_F(ClientTest, BasicCredentialsTable) {
  struct Case {
    const char *user, *password, *header;
  } cases[] = {
      {"", "", "Basic Og=="},
      {"a", "", "Basic YTo="},
      {"ab", "c", "Basic YWI6Yw=="},
      {"user", "pa:ss", "Basic dXNlcjpwYTpzcw=="},
      {"\xC3\xA9", "\xFF", "Basic w6k6/w=="},
  };
  for (const Case& c : cases) {
    client_.Username = c.user;
    client_.Password = c.password;
    ASSERT_OK(client_.DeleteInstance("x"));
    EXPECT_EQ(c.header, Header(http_.requests.back(), "Authorization")) << c.user;
  }
}

TEST_F(ClientTest, DataIsLoggedVerbatimAndThePasswordNowhere) {
  http_.Reply(200, "<instance><id>%s%d\n100%</id></instance>\n");
  InstanceGet get;
  ASSERT_OK(client_.ReadInstance("%n%s", &get));
  std::string text = log_.Text();
  EXPECT_NE(std::string::npos, text.find("[INFO] Reading data for instance: %n%s\n"));
  EXPECT_NE(std::string::npos,
            text.find("[INFO] Data read for instance: <instance><id>%s%d\n100%</id></instance>\n"));
  EXPECT_NE(std::string::npos, text.find("[INFO] Instance Id: %s%d\n100%\n"));
  EXPECT_EQ(std::string::npos, text.find("S3cret-pw"));
  EXPECT_EQ(std::string::npos, http_.requests[0].url.find("S3cret-pw"));
}

TEST_F(ClientTest, TransportFailureIsLoggedOnceAndReturned) {
  struct Case {
    const char* what;
    std::function<Result<ServiceReply>(MirevalClient&)> call;
    std::string text;
  } cases[] = {
      {"create",
       [](MirevalClient& c) {
         InstancePost post;
         post.Name = "n";
         return c.CreateInstance(&post);
       },
       "Post https://svc.test/api/instances.xml: boom"},
      {"read",
       [](MirevalClient& c) {
         InstanceGet get;
         return c.ReadInstance("i-1", &get);
       },
       "Get https://svc.test/api/instances/i-1.xml: boom"},
      {"delete", [](MirevalClient& c) { return c.DeleteInstance("i-1"); },
       "Put https://svc.test/api/instances/i-1/stop.xml: boom"},
  };
  client_.MaxRetries = 3;  // the request may have arrived: never repeated
  for (const Case& c : cases) {
    support::ProcessLogCapture log;
    size_t before = http_.requests.size();
    http_.Fail("boom", false);
    Result<ServiceReply> reply = c.call(client_);
    ASSERT_FALSE(reply.ok()) << c.what;
    EXPECT_EQ(c.text, reply.status().message());
    EXPECT_EQ(before + 1, http_.requests.size()) << c.what;
    std::vector<std::string> messages = log.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(c.text, messages.back());
    EXPECT_EQ(1, std::count(messages.begin(), messages.end(), c.text)) << c.what;
  }
}

TEST_F(ClientTest, ConnectFailuresAreRetriedUpToMaxRetries) {
  client_.MaxRetries = 1;
  client_.Timeout = 7;
  http_.Fail("refused", true);
  http_.Fail("refused again", true);
  Result<ServiceReply> reply = client_.DeleteInstance("i-1");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ("Put https://svc.test/api/instances/i-1/stop.xml: refused again",
            reply.status().message());
  ASSERT_EQ(2u, http_.requests.size());
  EXPECT_EQ(7, http_.requests[1].connect_timeout_seconds);
  http_.Fail("refused", true);
  http_.Reply(200, "<instance><id>i-1</id></instance>");
  testing::internal::CaptureStdout();
  EXPECT_OK(client_.DeleteInstance("i-1"));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(4u, http_.requests.size());
}

TEST_F(ClientTest, EndpointFormsTheBaseUrl) {
  struct Case {
    const char* endpoint;
    const char* url;  // of the POST; empty when the endpoint is refused
  } cases[] = {
      {"", "https://api.mireval.example/instances.xml"},
      {"https://h.test/v1", "https://h.test/v1/instances.xml"},
      {"https://h.test/v1/", "https://h.test/v1/instances.xml"},
      {"HTTPS://H.test", "HTTPS://H.test/instances.xml"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/instances.xml"},
      {"http://127.9.9.9/", "http://127.9.9.9/instances.xml"},
      {"http://localhost:1", "http://localhost:1/instances.xml"},
      {"http://[::1]:1/", "http://[::1]:1/instances.xml"},
      {"http://svc.test/", ""},
      {"http://128.0.0.1/", ""},
      {"http://localhost.evil.test/", ""},
      {"http://127.0.0.1.evil.test/", ""},
      {"ftp://svc.test/", ""},
      {"svc.test", ""},
  };
  for (const Case& c : cases) {
    client_.Endpoint = c.endpoint;
    size_t before = http_.requests.size();
    InstancePost post;
    post.Name = "n";
    Result<ServiceReply> reply = client_.CreateInstance(&post);
    if (*c.url != '\0') {
      ASSERT_OK(reply) << c.endpoint;
      EXPECT_EQ(c.url, http_.requests.back().url);
    } else {
      ASSERT_FALSE(reply.ok()) << c.endpoint;
      EXPECT_EQ(before, http_.requests.size()) << c.endpoint << ": nothing may be sent";
      EXPECT_NE(std::string::npos, reply.status().message().find(c.endpoint));
    }
  }
}

TEST_F(ClientTest, EndpointsWithControlBytesAreRefusedAndShownEscaped) {
  struct Case {
    std::string endpoint;
    const char* shown;  // the bad byte as the error shows it
  } cases[] = {
      {std::string("http://127.1:8\0@127.0.0.1/", 26), "\\x00"},
      {std::string("https://127.0.0.1:1/api\0/zzz", 28), "\\x00"},
      {"https://svc.test/\r\nX-Injected: 1", "\\x0D"},
      {"https://svc.test/a\tb", "\\x09"},
      {"https://svc.test/\x7F", "\\x7F"},
      {"https://svc.test\x01/", "\\x01"},
  };
  for (const Case& c : cases) {
    support::ProcessLogCapture log;
    client_.Endpoint = c.endpoint;
    size_t before = http_.requests.size();
    InstanceGet get;
    Result<ServiceReply> reply = client_.ReadInstance("i-1", &get);
    ASSERT_FALSE(reply.ok()) << c.shown;
    EXPECT_EQ(before, http_.requests.size()) << c.shown << ": nothing may be sent";
    const std::string& text = reply.status().message();
    EXPECT_NE(std::string::npos, text.find(c.shown)) << text;
    EXPECT_NE(std::string::npos, text.find("control byte")) << text;
    EXPECT_EQ(std::string::npos, text.find_first_of(std::string("\0\r\n\t\x01\x7F", 6))) << c.shown;
    EXPECT_EQ(text, log.Messages().back());
  }
}

TEST_F(ClientTest, APasswordInTheEndpointIsShownAsXxxxx) {
  struct Case {
    const char* endpoint;
    bool refused;      // by the URL rule; otherwise the transport fails
    const char* text;  // the error
  } cases[] = {
      {"https://u:S3cret-pw@svc.test/api", false,
       "Get https://u:xxxxx@svc.test/api/instances/i-1.xml: boom"},
      {"https://:S3cret-pw@svc.test/", false,
       "Get https://:xxxxx@svc.test/instances/i-1.xml: boom"},
      {"https://u@svc.test/", false, "Get https://u@svc.test/instances/i-1.xml: boom"},
      {"http://u:S3cret-pw@svc.test/", true,
       "Get http://u:xxxxx@svc.test/instances/i-1.xml: endpoint \"http://u:xxxxx@svc.test/\" "
       "refused: requests go only to https URLs (plain http only to a loopback host)"},
  };
  for (const Case& c : cases) {
    support::ProcessLogCapture log;
    client_.Endpoint = c.endpoint;
    if (!c.refused) http_.Fail("boom", false);
    InstanceGet get;
    Result<ServiceReply> reply = client_.ReadInstance("i-1", &get);
    ASSERT_FALSE(reply.ok()) << c.endpoint;
    EXPECT_EQ(c.text, reply.status().message());
    EXPECT_EQ(std::string::npos, log.Text().find("S3cret-pw")) << c.endpoint;
  }
}

// A password holding a '/' makes the endpoint malformed; the refusal shows
// it neither in the error nor in the log.
TEST_F(ClientTest, AMalformedEndpointHidesItsPasswordToo) {
  client_.Endpoint = "https://user:pa/ss@host/";
  InstanceGet get;
  Result<ServiceReply> reply = client_.ReadInstance("i-1", &get);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(
      "Get https://user:xxxxx@host/instances/i-1.xml: endpoint \"https://user:xxxxx@host/\" "
      "refused: its host part is not well-formed",
      reply.status().message());
  EXPECT_TRUE(http_.requests.empty());
  EXPECT_EQ(std::string::npos, log_.Text().find("pa/ss"));
}

// What the service says is escaped like everything it controls, and its
// 200-byte cut never splits a character.
TEST_F(ClientTest, TheServicesTextIsEscapedAndCutAtACharacterBoundary) {
  struct Case {
    const char* what;
    std::string said, shown;
  } cases[] = {
      {"C1 CSI",
       "red\xC2\x9B"
       "31m",
       "red\\u009B31m"},
      {"OSC 8 hyperlink from C1",
       "\xC2\x9D"
       "8;;https://evil.test\xC2\x9C"
       "click",
       "\\u009D8;;https://evil.test\\u009Cclick"},
      {"bidi override",
       "ok\xE2\x80\xAE"
       "txt.exe",
       "ok\\u202Etxt.exe"},
      {"a line break", "a\nb", "a\\x0Ab"},
      {"the cut falls inside a character", std::string(199, 'x') + "\xC3\xA9" + "tail",
       std::string(199, 'x') + "..."},
      {"the cut falls inside an escape", std::string(197, 'x') + "\n" + "tail",
       std::string(197, 'x') + "..."},
  };
  for (const Case& c : cases) {
    http_.Reply(500, "<error>" + c.said + "</error>");
    InstanceGet get;
    Result<ServiceReply> reply = client_.ReadInstance("i-1", &get);
    ASSERT_OK(reply);
    EXPECT_EQ(" (GET https://svc.test/api/instances/i-1.xml; the service says \"" + c.shown + "\")",
              ReplyContext(*reply))
        << c.what;
  }
}

// Log lines keep the data (a multi-line body stays several lines) but not
// what a terminal showing the log would act on.
TEST_F(ClientTest, LogLinesEscapeTerminalControlsOnly) {
  http_.Reply(200,
              "<instance>\n\t<id>i-\xC2\x9B"
              "1\r</id>\n<external-ip-address>\xE2\x80\xAE"
              "1.2</external-ip-address></instance>\x1B[2J");
  InstanceGet get;
  ASSERT_OK(client_.ReadInstance("i-\x07", &get));
  EXPECT_EQ(
      "i-\xC2\x9B"
      "1\n",
      get.Id);  // the record keeps what came
  EXPECT_EQ((std::vector<std::string>{
                "[INFO] Reading data for instance: i-\\x07",
                "[INFO] Data read for instance: <instance>\n\t<id>i-\\u009B1\\x0D</id>\n"
                "<external-ip-address>\\u202E1.2</external-ip-address></instance>\\x1B[2J",
                "[INFO] Instance Id: i-\\u009B1", "[INFO] Instance external ip: \\u202E1.2",
                "[INFO] Instance internal ip: "}),
            log_.Messages());
}

// However much a failure's cause or URL holds, the error (and its log
// line) stays within the bound and says how much was cut.
TEST_F(ClientTest, TransportErrorsAreBounded) {
  const std::string id(3 << 20, 'i');
  http_.Fail(std::string(20000, 'c'), false);
  InstanceGet get;
  Result<ServiceReply> reply = client_.ReadInstance(id, &get);
  ASSERT_FALSE(reply.ok());
  const std::string& text = reply.status().message();
  EXPECT_LE(text.size(), kMaxErrorBytes);
  EXPECT_EQ(0u, text.find("Get https://svc.test/api/instances/iii")) << text.substr(0, 100);
  EXPECT_NE(std::string::npos, text.find(" bytes cut)")) << text.substr(text.size() - 100);
  EXPECT_EQ(text, log_.Messages().back());
}

// Any value the attribute accepts works; the attempt count cannot overflow.
TEST_F(ClientTest, LargestMaxRetriesCountsAttemptsWithoutOverflow) {
  client_.MaxRetries = std::numeric_limits<int64_t>::max();
  client_.retry_pause = std::chrono::milliseconds(0);
  http_.Fail("refused", true);
  http_.Fail("refused", true);
  http_.Reply(200, "<instance><id>i-1</id></instance>");
  InstanceGet get;
  ASSERT_OK(client_.ReadInstance("i-1", &get));
  EXPECT_EQ(3u, http_.requests.size());
  const std::string warning = "[WARN] Get https://svc.test/api/instances/i-1.xml: refused";
  std::vector<std::string> messages = log_.Messages();
  EXPECT_EQ(1, std::count(messages.begin(), messages.end(),
                          warning + " (retrying, attempt 2 of 9223372036854775808)"));
  EXPECT_EQ(1, std::count(messages.begin(), messages.end(),
                          warning + " (retrying, attempt 3 of 9223372036854775808)"));
}

TEST(EscapePathSegmentTest, Table) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"i-0a1B_2.3~", "i-0a1B_2.3~"},
      {"a/b c", "a%2Fb%20c"},
      {"", ""},
      {"?#%", "%3F%23%25"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"...", "..."},
      {"\xC3\xA9", "%C3%A9"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, EscapePathSegment(c.in)) << c.in;
}

TEST(SameHostOrSubdomainTest, Table) {
  EXPECT_TRUE(SameHostOrSubdomain("a.test", "a.test"));
  EXPECT_TRUE(SameHostOrSubdomain("x.A.test", "a.test"));
  EXPECT_FALSE(SameHostOrSubdomain("evila.test", "a.test"));
  EXPECT_FALSE(SameHostOrSubdomain("a.test", "x.a.test"));
  EXPECT_FALSE(SameHostOrSubdomain("b.test", "a.test"));
}

}  // namespace
}  // namespace mireval::service
