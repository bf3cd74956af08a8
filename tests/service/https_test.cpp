// The client against the local stand-in of the service, over real HTTPS.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "service/client.h"
#include "standin.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"

namespace mireval::service {
namespace {

using standin::Fault;
using standin::RecordedRequest;
using standin::ServiceStandin;

// A port on 127.0.0.1 where nothing listens.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

class HttpsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    standin_ = new ServiceStandin(standin::StandinOptions{"user", "secret", 0, 0});
    Status started = standin_->Start();
    ASSERT_OK(started);
    setenv("SSL_CERT_FILE", standin_->ca_file().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }

  void SetUp() override {
    standin_->ClearFaults();
    standin_->ClearRequests();
    standin_->SetReadsBeforeAddress(0);
    client_.Username = "user";
    client_.Password = "secret";
    client_.Endpoint = standin_->url();
  }

  // Creates an instance and returns its identifier.
  std::string Create(const std::string& name = "web") {
    InstancePost post;
    post.Name = name;
    Result<ServiceReply> reply = client_.CreateInstance(&post);
    EXPECT_OK(reply);
    return post.Id;
  }

  RecordedRequest Last() const { return standin_->requests().back(); }

  static ServiceStandin* standin_;
  MirevalClient client_;
  support::ProcessLogCapture log_;
};

ServiceStandin* HttpsTest::standin_ = nullptr;

TEST_F(HttpsTest, CreateReadStopCarryTheExpectedRequests) {
  InstancePost post;
  post.Name = "web <1>";
  post.SoftwareId = "ubuntu";
  post.OpenedPort = "22";
  const std::string sent = EncodeInstancePost(post);
  Result<ServiceReply> created = client_.CreateInstance(&post);
  ASSERT_OK(created);
  EXPECT_EQ(201, created->status);
  ASSERT_FALSE(post.Id.empty());
  EXPECT_EQ("web <1>", standin_->instance(post.Id)->name);
  RecordedRequest request = Last();
  EXPECT_EQ("POST", request.method);
  EXPECT_EQ("/instances.xml", request.target);
  EXPECT_EQ(sent, request.body);
  EXPECT_EQ("text/xml; charset=utf-8", request.Header("Content-Type"));
  EXPECT_EQ(std::to_string(sent.size()), request.Header("Content-Length"));
  EXPECT_EQ("Basic dXNlcjpzZWNyZXQ=", request.Header("Authorization"));

  InstanceGet get;
  Result<ServiceReply> read = client_.ReadInstance(post.Id, &get);
  ASSERT_OK(read);
  EXPECT_EQ(post.Id, get.Id);
  EXPECT_EQ("running", get.Status);
  EXPECT_FALSE(get.ExternalIpAddress.empty());
  request = Last();
  EXPECT_EQ("GET", request.method);
  EXPECT_EQ("/instances/" + post.Id + ".xml", request.target);
  EXPECT_EQ("", request.body);
  EXPECT_EQ("text/xml; charset=utf-8", request.Header("Content-Type"));
  EXPECT_EQ("Basic dXNlcjpzZWNyZXQ=", request.Header("Authorization"));
  EXPECT_TRUE(request.Header("Accept-Encoding").has_value());

  testing::internal::CaptureStdout();
  Result<ServiceReply> stopped = client_.DeleteInstance(post.Id);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_OK(stopped);
  EXPECT_EQ(stopped->body + "\n", out);
  EXPECT_TRUE(stopped->instance);
  EXPECT_EQ("stopped", standin_->instance(post.Id)->status);
  request = Last();
  EXPECT_EQ("PUT", request.method);
  EXPECT_EQ("/instances/" + post.Id + "/stop.xml", request.target);
  EXPECT_EQ(std::nullopt, request.Header("Content-Type"));
  EXPECT_EQ("0", request.Header("Content-Length"));
  EXPECT_EQ("Basic dXNlcjpzZWNyZXQ=", request.Header("Authorization"));
  std::vector<std::string> messages = log_.Messages();
  EXPECT_EQ("[INFO]     instance status: stopped", messages.back());
}

TEST_F(HttpsTest, ErrorStatusWithAnInstanceBodyStillYieldsTheId) {
  standin_->AddFault(Fault().Method("POST").Times(1).Status(500));
  InstancePost post;
  post.Name = "n";
  Result<ServiceReply> reply = client_.CreateInstance(&post);
  ASSERT_OK(reply);
  EXPECT_EQ(500, reply->status);
  EXPECT_TRUE(reply->id_present);
  EXPECT_FALSE(post.Id.empty());
}

TEST_F(HttpsTest, RepliesThatAreNoInstanceLeaveTheRecord) {
  struct Case {
    const char* what;
    Fault fault;
    int64_t status;
  } cases[] = {
      {"non-XML body", Fault().Body("<<< Internal Server Error"), 201},
      {"empty body", Fault().Status(503).Body(""), 503},
      {"error document", Fault().Status(422).Body("<error><id>x</id></error>"), 422},
      {"instance without id", Fault().Status(500).OmitId(), 500},
  };
  for (const Case& c : cases) {
    standin_->ClearFaults();
    standin_->AddFault(c.fault);
    InstancePost post;
    post.Name = "n";
    Result<ServiceReply> reply = client_.CreateInstance(&post);
    ASSERT_OK(reply) << c.what;
    EXPECT_EQ(c.status, reply->status) << c.what;
    EXPECT_FALSE(reply->id_present) << c.what;
    EXPECT_EQ("", post.Id) << c.what;
    EXPECT_EQ("n", post.Name) << c.what;
    if (c.fault.body) {
      EXPECT_NE(std::string::npos, log_.Text().find(*c.fault.body)) << c.what;
    }
  }
}

TEST_F(HttpsTest, ReadWithoutAddressKeepsTheCallersEarlierValue) {
  std::string id = Create();
  standin_->SetReadsBeforeAddress(1000);
  InstanceGet get;
  get.ExternalIpAddress = "198.51.100.7";
  get.InternalIpAddress = "10.9.9.9";
  ASSERT_OK(client_.ReadInstance(id, &get));
  EXPECT_EQ("pending", get.Status);
  EXPECT_EQ("198.51.100.7", get.ExternalIpAddress);
  EXPECT_EQ("10.9.9.9", get.InternalIpAddress);
  standin_->AddFault(Fault().Body("not xml"));
  get.Status = "mine";
  ASSERT_OK(client_.ReadInstance(id, &get));
  EXPECT_EQ("mine", get.Status);
}

TEST_F(HttpsTest, UnknownInstanceAndWrongCredentialsShowInTheStatus) {
  InstanceGet get;
  Result<ServiceReply> missing = client_.ReadInstance("i-nope", &get);
  ASSERT_OK(missing);
  EXPECT_EQ(404, missing->status);
  EXPECT_FALSE(missing->instance);
  client_.Password = "wrong";
  testing::internal::CaptureStdout();
  Result<ServiceReply> denied = client_.DeleteInstance("i-00000001");
  testing::internal::GetCapturedStdout();
  ASSERT_OK(denied);
  EXPECT_EQ(401, denied->status);
  EXPECT_EQ(std::string::npos, log_.Text().find("wrong"));
}

TEST_F(HttpsTest, TransportFailuresAreReturnedAndLoggedAndTheProcessGoesOn) {
  const std::string closed = "https://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  struct Case {
    const char* what;
    std::string endpoint;
    Fault fault;
    std::string prefix;
  } cases[] = {
      {"nothing listens", closed, Fault().Times(0), "Post " + closed + "instances.xml: "},
      {"connection dropped", standin_->url(), Fault().Drop(),
       "Post " + standin_->url() + "instances.xml: "},
      {"too many redirects", standin_->url(),
       Fault().Location(standin_->url() + "instances.xml").Status(307),
       "Post " + standin_->url() + "instances.xml: stopped after 10 redirects"},
  };
  for (const Case& c : cases) {
    support::ProcessLogCapture log;
    standin_->ClearFaults();
    standin_->AddFault(c.fault);
    client_.Endpoint = c.endpoint;
    InstancePost post;
    post.Name = "n";
    Result<ServiceReply> reply = client_.CreateInstance(&post);
    ASSERT_FALSE(reply.ok()) << c.what;
    const std::string& text = reply.status().message();
    EXPECT_EQ(0u, text.find(c.prefix)) << c.what << ": " << text;
    EXPECT_GT(text.size(), c.prefix.size() - 1) << c.what;
    EXPECT_EQ(text, log.Messages().back()) << c.what;
  }
}

// A create or stop request that may have reached the service is never sent
// twice, not even when it went out on a pooled connection that the service
// dropped (only the reads of a wait share a connection).
TEST_F(HttpsTest, DroppedChangingRequestsAreNotResentOnAFreshConnection) {
  std::string id = Create();
  InstanceGet get;
  ASSERT_OK(client_.ReadInstance(id, &get));  // leaves a pooled connection
  for (const char* method : {"POST", "PUT"}) {
    standin_->ClearRequests();
    standin_->AddFault(Fault().Method(method).Times(1).Drop());
    InstancePost post;
    post.Name = "again";
    Result<ServiceReply> reply =
        std::string(method) == "POST" ? client_.CreateInstance(&post) : client_.DeleteInstance(id);
    EXPECT_FALSE(reply.ok()) << method;
    EXPECT_EQ(1u, standin_->requests().size()) << method;
    ASSERT_OK(client_.ReadInstance(id, &get));
  }
}

TEST_F(HttpsTest, UntrustedCertificateIsATransportFailure) {
  setenv("SSL_CERT_FILE", "/dev/null", 1);
  InstanceGet get;
  Result<ServiceReply> reply = client_.ReadInstance("i-1", &get);
  setenv("SSL_CERT_FILE", standin_->ca_file().c_str(), 1);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(0u, reply.status().message().find("Get " + standin_->url() + "instances/i-1.xml: "))
      << reply.status().message();
  EXPECT_TRUE(standin_->requests().empty());
}

TEST_F(HttpsTest, NinetyReadsShareOneConnection) {
  std::string id = Create();
  standin_->SetReadsBeforeAddress(1000);
  standin_->ClearRequests();
  int before = standin_->connections();
  InstanceGet get;
  for (int i = 0; i < 90; ++i) ASSERT_OK(client_.ReadInstance(id, &get));
  EXPECT_EQ(90u, standin_->requests().size());
  EXPECT_LE(standin_->connections() - before, 1);
}

TEST_F(HttpsTest, SlowAnswerIsAwaitedWhateverTheConnectTimeout) {
  client_.Timeout = 1;
  std::string id = Create();
  standin_->AddFault(Fault().Method("GET").Times(1).Delay(std::chrono::milliseconds(1500)));
  InstanceGet get;
  ASSERT_OK(client_.ReadInstance(id, &get));
  EXPECT_EQ(id, get.Id);
}

TEST_F(HttpsTest, RedirectsFollowTheMethodAndAuthorizationRules) {
  std::string id = Create();
  const std::string same = standin_->url() + "instances/" + id + ".xml";
  const std::string other =
      "https://localhost:" + std::to_string(standin_->port()) + "/instances/" + id + ".xml";
  struct Case {
    const char* what;
    int status;
    std::string location;
    const char* method;  // of the redirected request
    bool body, auth;
    int64_t final_status;
  } cases[] = {
      {"303 turns the POST into a GET", 303, same, "GET", false, true, 200},
      {"302 turns the POST into a GET", 302, same, "GET", false, true, 200},
      {"307 keeps method and body", 307, standin_->url() + "instances.xml", "POST", true, true,
       201},
      {"another host gets no credentials", 303, other, "GET", false, false, 401},
  };
  for (const Case& c : cases) {
    standin_->ClearFaults();
    standin_->ClearRequests();
    standin_->AddFault(Fault().Method("POST").Times(1).Status(c.status).Location(c.location));
    InstancePost post;
    post.Name = "r";
    Result<ServiceReply> reply = client_.CreateInstance(&post);
    ASSERT_OK(reply) << c.what;
    std::vector<RecordedRequest> requests = standin_->requests();
    ASSERT_EQ(2u, requests.size()) << c.what;
    EXPECT_EQ(c.method, requests[1].method) << c.what;
    EXPECT_EQ(c.body, !requests[1].body.empty()) << c.what;
    EXPECT_EQ(c.auth, requests[1].Header("Authorization").has_value()) << c.what;
    EXPECT_EQ(c.final_status, reply->status) << c.what;
  }
}

TEST_F(HttpsTest, ConcurrentRequestsAllSucceed) {
  std::string id = Create();
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        InstanceGet get;
        Result<ServiceReply> reply = client_.ReadInstance(id, &get);
        if (reply.ok() && get.Id == id) ++good;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(80, good.load());
}

}  // namespace
}  // namespace mireval::service

namespace mireval::service {
namespace {

// Without a loadable libcurl every request fails with a clear error and the
// process goes on. The loader reads LD_LIBRARY_PATH at start only, so the
// test runs itself again in a child whose path offers a broken library.
TEST(CurlLoadTest, MissingLibraryIsACleanError) {
  if (getenv("MIREVAL_BROKEN_CURL_CHILD") != nullptr) {
    MirevalClient client{"u", "p", "https://127.0.0.1:1/", 0, 0};
    support::ProcessLogCapture log;
    InstanceGet get;
    Result<ServiceReply> reply = client.ReadInstance("i-1", &get);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(0u, reply.status().message().find(
                      "Get https://127.0.0.1:1/instances/i-1.xml: cannot load libcurl.so.4: "))
        << reply.status().message();
    return;
  }
  char dir[] = "/tmp/mireval-nocurl-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string library = std::string(dir) + "/libcurl.so.4";
  FILE* f = fopen(library.c_str(), "w");
  ASSERT_NE(nullptr, f);
  fputs("not a library", f);
  fclose(f);
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const std::string command = std::string("MIREVAL_BROKEN_CURL_CHILD=1 LD_LIBRARY_PATH=") + dir +
                              " '" + self +
                              "' --gtest_filter=CurlLoadTest.MissingLibraryIsACleanError "
                              ">/dev/null 2>&1";
  int status = system(command.c_str());
  unlink(library.c_str());
  rmdir(dir);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

}  // namespace
}  // namespace mireval::service
