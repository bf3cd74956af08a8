#include "protocol/rpc/client.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "protocol/rpc/server.h"
#include "rpc_test_util.h"
#include "support/status_matchers.h"

namespace mireval::rpc {
namespace {

using testing::MuxPair;

// The plug-in's end driven by hand: reads requests and writes whatever
// responses a test wants.
class RawServer {
 public:
  explicit RawServer(Conn* stream) : encoder_(stream), decoder_(stream) {}

  // Reads one request with a text body.
  Request Next(std::string* body = nullptr) {
    Request header;
    Status s = decoder_.Decode(&header);
    EXPECT_OK(s);
    std::string text;
    s = decoder_.Decode(&text);
    EXPECT_OK(s);
    if (body != nullptr) *body = text;
    return header;
  }

  template <typename BodyT>
  void Answer(const Request& request, const std::string& error, const BodyT& body,
              uint64_t seq_delta = 0) {
    Response header{request.ServiceMethod, request.Seq + seq_delta, error};
    EXPECT_OK(encoder_.Encode(header));
    EXPECT_OK(encoder_.Encode(body));
  }

 private:
  Encoder encoder_;
  Decoder decoder_;
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [host, plugin] = pair_.Connect();
    plugin_ = std::move(plugin);
    client_ = std::make_unique<Client>(std::move(host));
  }

  // Starts a call of "Test.Echo" on another thread.
  std::future<std::pair<Status, std::string>> CallAsync(const std::string& text) {
    return std::async(std::launch::async, [this, text] {
      std::string reply;
      Status s = client_->Call("Test.Echo", text, &reply);
      return std::make_pair(s, reply);
    });
  }

  MuxPair pair_;
  std::unique_ptr<mux::Stream> plugin_;
  std::unique_ptr<Client> client_;
};

TEST_F(ClientTest, ConcurrentCallsAgainstOurServerGetTheirOwnReplies) {
  ServiceRegistry registry;
  ASSERT_OK((registry.Add<std::string, std::string>(
      "Test", "Echo", [](std::string& arg, std::string* reply) {
        if (arg == "fail") return Status::Error("asked to fail: " + arg);
        *reply = arg + "!";
        return Status::Ok();
      })));
  std::thread server([&] { ServeStream(plugin_.get(), registry); });

  std::vector<std::future<std::pair<Status, std::string>>> calls;
  for (int i = 0; i < 16; ++i) calls.push_back(CallAsync(i == 5 ? "fail" : std::to_string(i)));
  for (int i = 0; i < 16; ++i) {
    auto [status, reply] = calls[i].get();
    if (i == 5) {
      EXPECT_EQ(status.message(), "asked to fail: fail");
    } else {
      EXPECT_OK(status);
      EXPECT_EQ(reply, std::to_string(i) + "!");
    }
  }
  std::string reply;
  EXPECT_EQ(client_->Call("Test.Nope", std::string(), &reply).message(),
            "rpc: can't find method Test.Nope");
  client_.reset();  // closes the stream, which ends the serving loop
  server.join();
}

TEST_F(ClientTest, SequenceNumbersCountFromZeroInWriteOrder) {
  RawServer server(plugin_.get());
  for (uint64_t expected = 0; expected < 3; ++expected) {
    auto call = CallAsync("x" + std::to_string(expected));
    std::string body;
    Request request = server.Next(&body);
    EXPECT_EQ(request.Seq, expected);
    EXPECT_EQ(request.ServiceMethod, "Test.Echo");
    EXPECT_EQ(body, "x" + std::to_string(expected));
    server.Answer(request, "", body);
    auto [status, reply] = call.get();
    EXPECT_OK(status);
    EXPECT_EQ(reply, body);
  }
}

TEST_F(ClientTest, ErrorBodiesAndResponsesForUnknownCallsAreSkipped) {
  RawServer server(plugin_.get());
  auto failing = CallAsync("a");
  Request request = server.Next();
  // A response for a call nobody made, with a body of a record type, comes first.
  server.Answer(request, "", Response{"other", 1, "x"}, /*seq_delta=*/100);
  server.Answer(request, "exactly this text", EmptyRecord{});
  EXPECT_EQ(failing.get().first.message(), "exactly this text");

  auto next = CallAsync("b");
  request = server.Next();
  server.Answer(request, "", std::string("fine"));
  auto [status, reply] = next.get();
  EXPECT_OK(status);
  EXPECT_EQ(reply, "fine");
}

TEST_F(ClientTest, AReplyThatDoesNotDecodeFailsTheCallAndTheClient) {
  RawServer server(plugin_.get());
  auto call = CallAsync("a");
  server.Answer(server.Next(), "", uint64_t{5});  // not a text
  Status failed = call.get().first;
  EXPECT_EQ(failed.message().rfind("reading body ", 0), 0u) << failed.message();
  EXPECT_GT(failed.message().size(), std::string("reading body ").size());
  EXPECT_EQ(CallAsync("b").get().first.message(), "connection is shut down");
}

TEST_F(ClientTest, PendingCallsFailWithUnexpectedEofWhenTheStreamEnds) {
  RawServer server(plugin_.get());
  auto first = CallAsync("a");
  auto second = CallAsync("b");
  server.Next();
  server.Next();
  ASSERT_OK(plugin_->Close());
  EXPECT_EQ(first.get().first.message(), "unexpected EOF");
  EXPECT_EQ(second.get().first.message(), "unexpected EOF");
  EXPECT_EQ(CallAsync("c").get().first.message(), "connection is shut down");
}

TEST_F(ClientTest, CloseFailsPendingCallsWithShutDown) {
  RawServer server(plugin_.get());
  auto pending = CallAsync("a");
  server.Next();
  ASSERT_OK(client_->Close());
  EXPECT_EQ(pending.get().first.message(), "connection is shut down");
  EXPECT_EQ(CallAsync("b").get().first.message(), "connection is shut down");
  EXPECT_EQ(client_->Close().message(), "connection is shut down");
}

}  // namespace
}  // namespace mireval::rpc
