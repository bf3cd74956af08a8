// The stand-in under the load the plug-in puts on it: a pool of idle
// keep-alive connections beside parallel new ones.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "standin.h"
#include "support/status_matchers.h"

namespace mireval::standin {
namespace {

using namespace std::chrono_literals;

// As many idle connections as the plug-in keeps, and as many new ones at
// once as it runs operations in parallel.
constexpr int kIdleConnections = 100;
constexpr int kParallelConnections = 10;
// Far below the stand-in's keep-alive timeout (30 s), far above the time a
// TLS handshake and one request take on loopback.
constexpr time_t kClientTimeoutSeconds = 5;

// A client on a connection of its own, kept open after each request.
std::unique_ptr<httplib::SSLClient> KeptClient(int port) {
  auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
  client->enable_server_certificate_verification(false);
  client->set_keep_alive(true);
  client->set_basic_auth("user", "secret");
  client->set_connection_timeout(kClientTimeoutSeconds);
  client->set_read_timeout(kClientTimeoutSeconds);
  client->set_write_timeout(kClientTimeoutSeconds);
  return client;
}

// The status of one read of an instance nobody created: 404 when answered.
int ReadStatus(httplib::SSLClient* client) {
  httplib::Result result = client->Get("/instances/i-none.xml");
  return result ? result->status : -static_cast<int>(result.error());
}

// Connections the client keeps idle used to occupy the server's fixed pool
// of 32 threads, so a new connection waited, TLS handshake unanswered, until
// an idle one timed out 30 s later.
TEST(StandinLoadTest, NewConnectionsAreServedBesideAPoolOfIdleOnes) {
  ServiceStandin standin;
  ASSERT_OK(standin.Start());

  std::vector<std::unique_ptr<httplib::SSLClient>> idle;
  for (int i = 0; i < kIdleConnections; ++i) {
    idle.push_back(KeptClient(standin.port()));
    ASSERT_EQ(ReadStatus(idle.back().get()), 404) << "idle connection " << i;
  }

  std::vector<int> statuses(kParallelConnections, 0);
  std::vector<std::thread> threads;
  auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < statuses.size(); ++i) {
    threads.emplace_back([&, i] {
      std::unique_ptr<httplib::SSLClient> client = KeptClient(standin.port());
      statuses[i] = ReadStatus(client.get());
    });
  }
  for (std::thread& t : threads) t.join();
  auto took = std::chrono::steady_clock::now() - start;
  for (size_t i = 0; i < statuses.size(); ++i) {
    EXPECT_EQ(statuses[i], 404) << "parallel connection " << i;
  }
  EXPECT_LT(took, std::chrono::seconds(kClientTimeoutSeconds));
  EXPECT_GE(standin.connections(), kIdleConnections + kParallelConnections);

  // The idle ones are still served on the connections they kept.
  const int before = standin.connections();
  for (auto& client : idle) EXPECT_EQ(ReadStatus(client.get()), 404);
  EXPECT_EQ(standin.connections(), before);
}

}  // namespace
}  // namespace mireval::standin
