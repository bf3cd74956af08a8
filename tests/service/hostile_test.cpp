// The HTTP layer under replies and network paths that misbehave on purpose:
// redirects to refused URLs, proxies, TLS that never starts, oversized and
// compressed bodies.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "fake_servers.h"
#include "service/client.h"
#include "service/http.h"
#include "standin.h"
#include "support/hostile_documents.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"

namespace mireval::service {
namespace {

using standin::Fault;
using standin::ServiceStandin;

constexpr char kProxyVariables[][12] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                                        "http_proxy",  "NO_PROXY",    "no_proxy"};

// `bytes` compressed with the gzip command.
std::string Gzip(const std::string& bytes) {
  char path[] = "/tmp/mireval-gzip-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  FILE* in = fdopen(fd, "w");
  fwrite(bytes.data(), 1, bytes.size(), in);
  fclose(in);
  std::string out;
  if (FILE* pipe = popen(("gzip -c -n " + std::string(path)).c_str(), "r")) {
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  unlink(path);
  return out;
}

// A whole HTTP reply carrying `body`, announced as gzip-compressed when
// `gzip` is set.
std::string HttpReply(const std::string& body, bool gzip) {
  return std::string("HTTP/1.1 200 OK\r\n") + (gzip ? "Content-Encoding: gzip\r\n" : "") +
         "Content-Type: application/xml\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// An instance document of exactly `size` bytes (padded inside `name`).
std::string DocumentOfSize(size_t size) {
  const std::string head = "<instance><id>i-9</id><name>", tail = "</name></instance>";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

class HostileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    standin_ = new ServiceStandin(standin::StandinOptions{"user", "secret", 0, 0});
    Status started = standin_->Start();
    ASSERT_OK(started);
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }

  void SetUp() override {
    setenv("SSL_CERT_FILE", standin_->ca_file().c_str(), 1);
    for (const char* name : kProxyVariables) unsetenv(name);
    standin_->ClearFaults();
    standin_->ClearRequests();
    client_.Username = "user";
    client_.Password = "secret";
    client_.Endpoint = standin_->url();
  }
  void TearDown() override {
    for (const char* name : kProxyVariables) unsetenv(name);
  }

  Result<ServiceReply> Read(const std::string& id = "i-1") {
    InstanceGet get;
    return client_.ReadInstance(id, &get);
  }

  static ServiceStandin* standin_;
  MirevalClient client_;
  support::ProcessLogCapture log_;
};

ServiceStandin* HostileTest::standin_ = nullptr;

// A redirect target must pass the endpoint's rule; a refused one is named
// and nothing reaches it, not even the proxy that would carry it.
TEST_F(HostileTest, RedirectsToRefusedUrlsEndTheRequestAndSendNothing) {
  ConnectProxy proxy(standin_->port());
  setenv("HTTP_PROXY", proxy.url().c_str(), 1);
  setenv("HTTPS_PROXY", proxy.url().c_str(), 1);
  const std::string port = std::to_string(standin_->port());
  struct Case {
    std::string location, shown;
  } cases[] = {
      {"http://svc.test:" + port + "/final", "http://svc.test:" + port + "/final"},
      {"http://u:pw@203.0.113.5/x", "http://u:xxxxx@203.0.113.5/x"},
      {"ftp://svc.test/x", "ftp://svc.test/x"},
      {"http://svc.test/\xC2\x9B"
       "2J\xE2\x80\xAE",
       "http://svc.test/\\u009B2J\\u202E"},
  };
  for (const Case& c : cases) {
    standin_->ClearFaults();
    standin_->ClearRequests();
    standin_->AddFault(Fault().Method("GET").Times(1).Location(c.location));
    Result<ServiceReply> reply = Read();
    ASSERT_FALSE(reply.ok()) << c.location;
    EXPECT_EQ("Get " + standin_->url() + "instances/i-1.xml: redirect to \"" + c.shown +
                  "\" refused: requests go only to https URLs (plain http only to a loopback "
                  "host)",
              reply.status().message());
    EXPECT_EQ(1u, standin_->requests().size()) << c.location;
    EXPECT_EQ(0, proxy.connections()) << c.location;
  }
  EXPECT_EQ(std::string::npos, log_.Text().find("pw@"));
}

// Through a tunnelling proxy, a certificate that does not match the host is
// the TLS error it is without one, not the proxy's "200 Connection
// established" taken as the service's answer.
TEST_F(HostileTest, AProxiedTlsFailureIsATransportError) {
  ConnectProxy proxy(standin_->port());
  setenv("HTTPS_PROXY", proxy.url().c_str(), 1);
  client_.Endpoint = "https://wrong.test:" + std::to_string(standin_->port()) + "/";
  InstancePost post;
  post.Name = "n";
  Result<ServiceReply> created = client_.CreateInstance(&post);
  Result<ServiceReply> read = Read();
  ASSERT_GE(proxy.connections(), 1);
  EXPECT_EQ("CONNECT wrong.test:" + std::to_string(standin_->port()) + " HTTP/1.1",
            proxy.request_lines().at(0));
  ASSERT_FALSE(created.ok()) << "HTTP " << created->status;
  EXPECT_EQ(0u, created.status().message().find("Post " + client_.Endpoint + "instances.xml: "))
      << created.status().message();
  ASSERT_FALSE(read.ok()) << "HTTP " << read->status;
  EXPECT_EQ(0u, read.status().message().find("Get " + client_.Endpoint + "instances/i-1.xml: "))
      << read.status().message();
  EXPECT_TRUE(standin_->requests().empty());
}

// A listener that accepts TCP and never speaks TLS: the handshake has its
// own limit (injected short here; 10 s by default) although the connect
// limit is far longer. The request was never sent, so it may be repeated.
TEST_F(HostileTest, ATlsHandshakeThatNeverCompletesEndsAtItsOwnLimit) {
  SilentListener silent;
  HttpRequest request;
  request.method = "GET";
  request.url = silent.url() + "instances/i-1.xml";
  request.handshake_timeout = std::chrono::milliseconds(1000);
  HttpResponse response;
  bool not_sent = false;
  auto start = std::chrono::steady_clock::now();
  Status status = DefaultHttpTransport().Do(request, &response, &not_sent);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(status.ok());
  EXPECT_EQ("the TLS handshake did not complete within 1000 ms", status.message());
  EXPECT_TRUE(not_sent);
  EXPECT_LT(took, std::chrono::seconds(8));  // far below the 30 s connect limit
}

TEST(HandshakeLimitTest, DefaultsToTenSeconds) {
  EXPECT_EQ(std::chrono::milliseconds(10000), HttpRequest().handshake_timeout);
}

// Bodies are bounded after decoding; compressed ones below the bound work.
TEST_F(HostileTest, RepliesAreBoundedAfterDecompression) {
  const std::string limit_text = "the reply's body exceeds the limit of " +
                                 std::to_string(kMaxReplyBytes) + " bytes (4 MiB) after decoding";
  struct Case {
    const char* what;
    std::string reply;
    bool ok;
  } cases[] = {
      {"gzip bomb: 64 MiB of zeros", HttpReply(Gzip(std::string(64u << 20, '\0')), true), false},
      {"compressed, one byte past the bound",
       HttpReply(Gzip(DocumentOfSize(kMaxReplyBytes + 1)), true), false},
      {"compressed, exactly the bound", HttpReply(Gzip(DocumentOfSize(kMaxReplyBytes)), true),
       true},
      {"small compressed document", HttpReply(Gzip("<instance><id>i-9</id></instance>"), true),
       true},
      {"plain, 5 MiB", HttpReply(DocumentOfSize(5u << 20), false), false},
  };
  for (const Case& c : cases) {
    ASSERT_GT(c.reply.size(), 100u) << c.what;
    CannedHttpServer server(c.reply);
    client_.Endpoint = server.url();
    InstanceGet get;
    Result<ServiceReply> reply = client_.ReadInstance("i-1", &get);
    if (c.ok) {
      ASSERT_OK(reply) << c.what;
      EXPECT_TRUE(reply->instance) << c.what;
      EXPECT_EQ("i-9", get.Id) << c.what;
    } else {
      ASSERT_FALSE(reply.ok()) << c.what;
      EXPECT_EQ("Get " + server.url() + "instances/i-1.xml: " + limit_text,
                reply.status().message())
          << c.what;
      EXPECT_EQ("", get.Id) << c.what;
    }
  }
}

// A reply in UTF-16 is no instance, whatever it declares, and an error
// document's entities are never expanded: not into the error, not into
// memory (the large one would grow the process by hundreds of MB).
TEST_F(HostileTest, Utf16RepliesGiveNoInstanceAndExpandNothing) {
  const std::string instance = "<instance><id>i-3</id></instance>";
  const std::string entity_error = testing::EntityErrorDocument(2000000, 190);
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"UTF-16LE with BOM", testing::Utf16(instance, true, true)},
      {"UTF-16BE with BOM", testing::Utf16(instance, false, true)},
      {"UTF-16LE without BOM declaring UTF-8",
       testing::Utf16("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + instance, true, false)},
      {"4 MB UTF-16 error document, 190 references to a 2-million-character entity",
       testing::Utf16(entity_error, true, true)},
  };
  for (const Case& c : cases) {
    ASSERT_LE(c.body.size(), kMaxReplyBytes) << c.what;
    CannedHttpServer server(
        "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/xml"
        "\r\nContent-Length: " +
        std::to_string(c.body.size()) + "\r\nConnection: close\r\n\r\n" + c.body);
    client_.Endpoint = server.url();
    for (int creation = 0; creation < 4; ++creation) {
      InstancePost post;
      post.Name = "n";
      Result<ServiceReply> reply = client_.CreateInstance(&post);
      ASSERT_OK(reply) << c.what;
      EXPECT_FALSE(reply->instance) << c.what;
      EXPECT_EQ("", post.Id) << c.what;
      EXPECT_EQ(" (POST " + server.url() + "instances.xml)", ReplyContext(*reply)) << c.what;
    }
  }
}

// Every part of a reply is bounded: endless trailers after a chunked body
// end the request with an error naming the bound, as endless headers do,
// and an endless header line is said to be one.
TEST_F(HostileTest, EndlessHeadersAndTrailersEndTheRequest) {
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nTransfer-Encoding: chunked\r\n\r\n"
      "21\r\n<instance><id>i-9</id></instance>\r\n0\r\n";
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n";
  const std::string trailer_limit = "the reply's trailers exceed the limit of " +
                                    std::to_string(kMaxHeaderBytes) + " bytes (256 KiB)";
  const std::string header_limit = "the reply's headers exceed the limit of " +
                                   std::to_string(kMaxHeaderBytes) + " bytes (256 KiB)";
  struct Case {
    const char* what;
    std::string head, filler, error;
  } cases[] = {
      {"endless trailer lines", chunked, "X-Trailer: " + std::string(1000, 't') + "\r\n",
       trailer_limit},
      {"endless header lines", head, "X-Header: " + std::string(1000, 'h') + "\r\n", header_limit},
      {"one endless trailer line", chunked + "X-Trailer: ", std::string(4096, 't'),
       "a trailer line of the reply exceeds libcurl's limit of 4096 bytes, or memory ran out"},
      {"one endless header line", head + "X-Header: ", std::string(4096, 'h'),
       "a header line of the reply exceeds libcurl's limit of 102400 bytes, or memory ran out"},
  };
  for (const Case& c : cases) {
    EndlessHttpServer server(c.head, c.filler, size_t{64} << 20);
    client_.Endpoint = server.url();
    InstanceGet get;
    Result<ServiceReply> reply = client_.ReadInstance("i-1", &get);
    ASSERT_FALSE(reply.ok()) << c.what;
    EXPECT_EQ("Get " + server.url() + "instances/i-1.xml: " + c.error, reply.status().message())
        << c.what;
    EXPECT_LT(server.written(), size_t{8} << 20) << c.what;
  }
}

}  // namespace
}  // namespace mireval::service
