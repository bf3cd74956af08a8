// TLS sessions: a creation always opens a fresh connection, and that
// connection resumes a session of an earlier one instead of a full
// handshake, but only where a full handshake would be trusted just the same.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/client.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"
#include "tls_fake.h"

namespace mireval::service {
namespace {

std::string Reply(const std::string& status_line, const std::string& body) {
  return "HTTP/1.1 " + status_line +
         "\r\nContent-Type: application/xml\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// 201 to a creation, 200 to anything else; the instance is always "i-1".
std::string InstanceReply(const std::string& request_line) {
  const std::string body = "<instance><id>i-1</id><name>web</name></instance>";
  return request_line.rfind("POST ", 0) == 0 ? Reply("201 Created", body) : Reply("200 OK", body);
}

// Holds whoever waits until opened (or 10 s passed). Thread-safe.
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    opened_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return opened_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    opened_ = true;
    opened_cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable opened_cv_;
  bool opened_ = false;
};

class TlsSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(certificate_.ok());
    if (const char* file = getenv("SSL_CERT_FILE")) saved_cert_file_ = file;
    setenv("SSL_CERT_FILE", certificate_.cert_file().c_str(), 1);
    client_.Username = "user";
    client_.Password = "secret";
  }
  void TearDown() override {
    if (saved_cert_file_) {
      setenv("SSL_CERT_FILE", saved_cert_file_->c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
  }

  Result<ServiceReply> Create(const std::string& endpoint) {
    client_.Endpoint = endpoint;
    InstancePost post;
    post.Name = "web";
    return client_.CreateInstance(&post);
  }

  SelfSignedCertificate certificate_;
  std::optional<std::string> saved_cert_file_;
  MirevalClient client_;
  support::ProcessLogCapture log_;
};

// The second creation runs while the first one's connection handle is busy
// with a held read elsewhere, so it cannot take over that handle's own
// sessions: it resumes only because sessions are shared by every handle.
TEST_F(TlsSessionTest, ACreationOnAnotherHandleResumesTheSessionOfAnEarlierOne) {
  TlsSessionServer server(certificate_, &InstanceReply);
  Gate held;
  TlsSessionServer holding(certificate_, [&](const std::string& line) {
    held.Wait();
    return InstanceReply(line);
  });
  ASSERT_TRUE(server.ok() && holding.ok());
  Result<ServiceReply> first = Create(server.url());
  ASSERT_OK(first);
  MirevalClient elsewhere = client_;
  elsewhere.Endpoint = holding.url();
  std::thread reader([&] {
    InstanceGet get;
    EXPECT_OK(elsewhere.ReadInstance("i-1", &get));
  });
  const bool holds = holding.WaitForHandshakes(1);  // the read keeps the handle busy
  Result<ServiceReply> second = holds ? Create(server.url()) : Status::Error("read not held");
  held.Open();
  reader.join();
  ASSERT_OK(second);
  EXPECT_EQ(201, second->status);

  std::vector<TlsHandshake> creations = server.handshakes();
  ASSERT_EQ(2u, creations.size());
  EXPECT_FALSE(creations[0].offered);
  EXPECT_TRUE(creations[1].offered);
  EXPECT_TRUE(creations[1].resumed);
}

// A session is offered only to the host name and port it was made with, and
// only under the same trust roots: a request that would fail a full
// handshake's checks fails the same way.
TEST_F(TlsSessionTest, ASessionIsOfferedOnlyToTheSameHostPortAndTrustRoots) {
  TlsSessionServer server(certificate_, &InstanceReply);
  TlsSessionServer other_port(certificate_, &InstanceReply);
  ASSERT_TRUE(server.ok() && other_port.ok());
  ASSERT_OK(Create(server.url()));  // leaves a session for 127.0.0.1:port
  struct Case {
    const char* what;
    const TlsSessionServer* server;
    std::string endpoint;
    std::string cert_file;
    bool succeeds;
    bool offered;
  } cases[] = {
      {"other host name", &server, server.url("localhost"), certificate_.cert_file(), true, false},
      {"other port", &other_port, other_port.url(), certificate_.cert_file(), true, false},
      {"other trust roots", &server, server.url(), "/dev/null", false, false},
      {"the same again", &server, server.url(), certificate_.cert_file(), true, true},
  };
  for (const Case& c : cases) {
    const size_t before = c.server->handshakes().size();
    setenv("SSL_CERT_FILE", c.cert_file.c_str(), 1);
    Result<ServiceReply> reply = Create(c.endpoint);
    setenv("SSL_CERT_FILE", certificate_.cert_file().c_str(), 1);
    EXPECT_EQ(c.succeeds, reply.ok()) << c.what;
    ASSERT_TRUE(c.server->WaitForHandshakes(before + 1)) << c.what;
    std::vector<TlsHandshake> seen = c.server->handshakes();
    ASSERT_EQ(before + 1, seen.size()) << c.what;
    EXPECT_EQ(c.offered, seen.back().offered) << c.what;
    EXPECT_EQ(c.offered, seen.back().resumed) << c.what;
    EXPECT_EQ(c.succeeds, !seen.back().request_line.empty()) << c.what;
  }
}

// Creations on many threads at once share the sessions while connections
// are reset under them: a session that one connection replaces in the
// shared cache (and frees there, under the share's lock) stays alive for
// every connection still using it, as each holds its own reference. Under
// ThreadSanitizer this is the run that shows the share's locking; OpenSSL's
// own reference counting is not instrumented, which .ci/tsan.supp explains.
TEST_F(TlsSessionTest, ParallelCreationsWithResetsShareSessionsSafely) {
  std::atomic<int> requests{0};
  TlsSessionServer server(certificate_, [&](const std::string& line) {
    return ++requests % 3 == 0 ? std::string() : InstanceReply(line);
  });
  ASSERT_TRUE(server.ok());
  ASSERT_OK(Create(server.url()));
  constexpr int kThreads = 8, kCreations = 12;
  std::atomic<int> created{0}, reset{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      MirevalClient client = client_;
      client.Endpoint = server.url();
      for (int i = 0; i < kCreations; ++i) {
        InstancePost post;
        post.Name = "web";
        Result<ServiceReply> reply = client.CreateInstance(&post);
        if (reply.ok() && post.Id == "i-1") {
          ++created;
        } else if (!reply.ok()) {
          ++reset;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(kThreads * kCreations, created + reset);
  EXPECT_GT(created, 0);
  EXPECT_GT(reset, 0);
  int resumed = 0;
  for (const TlsHandshake& seen : server.handshakes()) resumed += seen.resumed;
  EXPECT_GT(resumed, 0);
}

// A certificate's name that libcurl quotes in its error is the peer's text
// like any other: escaped there too.
TEST_F(TlsSessionTest, ACertificateNameInATlsErrorIsEscaped) {
  SelfSignedCertificate odd(
      "/CN=evil\xC2\x9B"
      "31m\xE2\x80\xAE"
      ".test",
      "");
  ASSERT_TRUE(odd.ok());
  TlsSessionServer server(odd, &InstanceReply);
  ASSERT_TRUE(server.ok());
  setenv("SSL_CERT_FILE", odd.cert_file().c_str(), 1);
  Result<ServiceReply> reply = Create(server.url());
  setenv("SSL_CERT_FILE", certificate_.cert_file().c_str(), 1);
  ASSERT_FALSE(reply.ok());
  const std::string& text = reply.status().message();
  EXPECT_NE(std::string::npos, text.find("evil\\u009B31m\\u202E.test")) << text;
  EXPECT_EQ(std::string::npos, text.find("\xC2\x9B")) << text;
  EXPECT_EQ(std::string::npos, text.find("\xE2\x80\xAE")) << text;
}

// Why ThreadSanitizer reports the run above without a suppression: the same
// pattern with nothing but a lock and OpenSSL's reference count, used
// correctly. The cache holds a session; a connection takes its own
// reference under the lock and reads the session outside it (a TLS 1.3
// client copies its session when a new ticket arrives), then drops its
// reference; later the cache drops the last one under the lock, which frees
// the session. The only ordering between the read and the free is OpenSSL's
// atomic count, which ThreadSanitizer cannot see as libcrypto is not
// instrumented: it reports the memcpy of the read and the free as a race
// (.ci/tsan-openssl.supp, which keeps accesses made from within OpenSSL out
// of the reports).
TEST(OpenSslSessionReferenceTest, AReferenceKeepsASessionAliveUntilItsLastOwnerFreesIt) {
  const unsigned char key[48] = "master key of the shared session";
  SSL_SESSION* cached = SSL_SESSION_new();
  ASSERT_NE(nullptr, cached);
  ASSERT_EQ(1, SSL_SESSION_set1_master_key(cached, key, sizeof key));
  std::mutex share_lock;
  std::atomic<bool> read_ok{false};
  std::thread connection([&] {
    SSL_SESSION* mine = nullptr;
    {
      std::lock_guard<std::mutex> lock(share_lock);
      if (SSL_SESSION_up_ref(cached) == 1) mine = cached;
    }
    if (mine == nullptr) return;
    unsigned char seen[sizeof key] = {};
    size_t n = SSL_SESSION_get_master_key(mine, seen, sizeof seen);
    read_ok = n == sizeof key && std::memcmp(seen, key, sizeof key) == 0;
    SSL_SESSION_free(mine);
  });
  // No join before the cache lets go: the count alone orders the two.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard<std::mutex> lock(share_lock);
    SSL_SESSION_free(cached);
  }
  connection.join();
  EXPECT_TRUE(read_ok);
}

}  // namespace
}  // namespace mireval::service
