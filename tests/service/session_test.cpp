// TLS sessions: a creation always opens a fresh connection, and that
// connection resumes a session of an earlier one instead of a full
// handshake, but only where a full handshake would be trusted just the same.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "capture.h"
#include "service/client.h"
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
  LogCapture log_;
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
  ASSERT_TRUE(first.ok()) << first.status().message();
  MirevalClient elsewhere = client_;
  elsewhere.Endpoint = holding.url();
  std::thread reader([&] {
    InstanceGet get;
    EXPECT_TRUE(elsewhere.ReadInstance("i-1", &get).ok());
  });
  const bool holds = holding.WaitForHandshakes(1);  // the read keeps the handle busy
  Result<ServiceReply> second = holds ? Create(server.url()) : Status::Error("read not held");
  held.Open();
  reader.join();
  ASSERT_TRUE(second.ok()) << second.status().message();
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
  ASSERT_TRUE(Create(server.url()).ok());  // leaves a session for 127.0.0.1:port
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

}  // namespace
}  // namespace mireval::service
