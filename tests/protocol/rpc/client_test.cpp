#include "protocol/rpc/client.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/rpc/server.h"
#include "rpc_test_util.h"
#include "support/memory_conn.h"
#include "support/status_matchers.h"

namespace mireval::rpc {
namespace {

using ::testing::Eq;
using ::testing::Matcher;
using testing::MuxPair;
using ::testing::StartsWith;

// Long enough never to end a passing test; only a client that loses a
// wake-up gets there, and then the test fails instead of hanging.
constexpr auto kHangGuard = std::chrono::seconds(30);

// The threads of this process.
size_t CountThreads() {
  size_t count = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

// Passes everything through to the stream it wraps and tells which threads
// read it, and which one is inside Read right now.
class WatchedConn : public Conn {
 public:
  explicit WatchedConn(std::unique_ptr<Conn> inner) : inner_(std::move(inner)) {}

  Result<size_t> Read(uint8_t* buffer, size_t size) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      reading_now_ = std::this_thread::get_id();
      readers_.insert(*reading_now_);
    }
    changed_.notify_all();
    Result<size_t> read = inner_->Read(buffer, size);
    std::lock_guard<std::mutex> lock(mu_);
    reading_now_.reset();
    return read;
  }
  Status Write(const uint8_t* data, size_t size) override { return inner_->Write(data, size); }
  Status Close() override { return inner_->Close(); }
  size_t Buffered() const override { return inner_->Buffered(); }

  // Waits until a thread is inside Read and returns it; a default id when
  // none came.
  std::thread::id WaitForReader() {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait_for(lock, kHangGuard, [this] { return reading_now_.has_value(); });
    return reading_now_.value_or(std::thread::id());
  }
  std::set<std::thread::id> readers() const {
    std::lock_guard<std::mutex> lock(mu_);
    return readers_;
  }

 private:
  const std::unique_ptr<Conn> inner_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::optional<std::thread::id> reading_now_;
  std::set<std::thread::id> readers_;
};

// The plug-in's end driven by hand: reads requests and writes whatever
// responses a test wants.
class RawServer {
 public:
  explicit RawServer(Conn* stream) : stream_(stream), encoder_(stream), decoder_(stream) {}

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

  // Answers with `error` and a body that the stream ends inside of.
  void AnswerTruncated(const Request& request, const std::string& error) {
    EXPECT_OK(encoder_.Encode(Response{request.ServiceMethod, request.Seq, error}));
    support::MemoryConn body;
    EXPECT_OK(Encoder(&body).Encode(std::string("an error body cut short")));
    std::vector<uint8_t> bytes = body.written();
    EXPECT_OK(stream_->Write(bytes.data(), bytes.size() - 1));
    EXPECT_OK(stream_->Close());
  }

 private:
  Conn* const stream_;
  Encoder encoder_;
  Decoder decoder_;
};

class ClientTest : public ::testing::Test {
 protected:
  using CallResult = std::pair<Status, std::string>;

  void SetUp() override { Reconnect(); }

  // A fresh client over a fresh stream.
  void Reconnect() {
    client_.reset();
    auto [host, plugin] = pair_.Connect();
    plugin_ = std::move(plugin);
    auto watched = std::make_unique<WatchedConn>(std::move(host));
    watched_ = watched.get();
    client_ = std::make_unique<Client>(std::move(watched));
  }

  // Starts a call of "Test.Echo" with `text` on a thread of its own.
  std::future<CallResult> CallAsync(const std::string& text) {
    return std::async(std::launch::async, [this, text] {
      {
        std::lock_guard<std::mutex> lock(callers_mu_);
        callers_[std::this_thread::get_id()] = text;
      }
      std::string reply;
      Status s = client_->Call("Test.Echo", text, &reply);
      return std::make_pair(s, reply);
    });
  }

  // The text of the call whose thread reads the stream now.
  std::string ReadingCall() {
    std::thread::id reader = watched_->WaitForReader();
    std::lock_guard<std::mutex> lock(callers_mu_);
    auto it = callers_.find(reader);
    return it == callers_.end() ? "(not a caller)" : it->second;
  }

  // The result of `call`; a failure instead of a hang when it never ends.
  static CallResult Finish(std::future<CallResult> call) {
    if (call.wait_for(kHangGuard) != std::future_status::ready) {
      ADD_FAILURE() << "the call never ended";
      return {Status::Error("never ended"), ""};
    }
    return call.get();
  }

  // Closes the client when a test's scope ends, so calls still waiting after
  // a failed assertion end before their futures are destroyed.
  struct CloseAtEnd {
    Client* client;
    ~CloseAtEnd() { (void)client->Close(); }
  };

  MuxPair pair_;
  std::unique_ptr<mux::Stream> plugin_;
  WatchedConn* watched_ = nullptr;  // owned by client_
  std::unique_ptr<Client> client_;
  std::mutex callers_mu_;
  std::map<std::thread::id, std::string> callers_;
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
  for (size_t i = 0; i < calls.size(); ++i) {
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

TEST_F(ClientTest, SequentialCallsAreReadOnTheCallingThreadAndStartNoThread) {
  auto [host, plugin] = pair_.Connect();
  constexpr int kCalls = 3;
  std::promise<void> counted;
  std::thread server([&, plugin = plugin.get()] {
    RawServer raw(plugin);
    for (int i = 0; i < kCalls; ++i) {
      std::string body;
      Request request = raw.Next(&body);
      raw.Answer(request, "", body + "!");
    }
    counted.get_future().wait();  // stays counted until the second count
  });

  const size_t threads_before = CountThreads();
  auto watched = std::make_unique<WatchedConn>(std::move(host));
  WatchedConn* watch = watched.get();
  Client client(std::move(watched));
  for (int i = 0; i < kCalls; ++i) {
    std::string reply;
    EXPECT_OK(client.Call("Test.Echo", std::to_string(i), &reply));
    EXPECT_EQ(reply, std::to_string(i) + "!");
  }
  EXPECT_EQ(CountThreads(), threads_before);
  EXPECT_EQ(watch->readers(), std::set<std::thread::id>{std::this_thread::get_id()});
  counted.set_value();
  server.join();
}

// Replies come one at a time, each once the one before was taken: first one
// for a caller that only waits (the reading caller must wake it), then the
// reading caller's own (it must hand the reading to a caller still waiting).
TEST_F(ClientTest, TheReadingPassesBetweenCallersAnsweredOutOfOrder) {
  constexpr int kCalls = 8;
  RawServer server(plugin_.get());
  std::map<std::string, std::future<CallResult>> calls;
  for (int i = 0; i < kCalls; ++i)
    calls["c" + std::to_string(i)] = CallAsync("c" + std::to_string(i));
  std::map<std::string, Request> requests;
  for (int i = 0; i < kCalls; ++i) {
    std::string body;
    Request request = server.Next(&body);
    requests[body] = request;
  }
  CloseAtEnd close_at_end{client_.get()};
  auto answer = [&](const std::string& text) {
    server.Answer(requests.at(text), "", text + "!");
    auto [status, reply] = Finish(std::move(calls.at(text)));
    EXPECT_OK(status);
    EXPECT_EQ(reply, text + "!");
    requests.erase(text);
  };

  while (!requests.empty()) {
    const std::string reading = ReadingCall();
    ASSERT_EQ(requests.count(reading), 1u) << reading;
    // The last call not reading, so replies do not follow the order of the requests.
    const std::string waiting =
        requests.rbegin()->first != reading ? requests.rbegin()->first : requests.begin()->first;
    ASSERT_NE(waiting, reading);
    answer(waiting);
    EXPECT_EQ(calls.at(reading).wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the reading caller returned before its reply";
    answer(reading);
  }
  EXPECT_EQ(watched_->readers().size(), size_t{kCalls / 2});
}

// Three calls wait, one of them reading, when the reading ends; `victim` is
// the call (Seq 1) whose answer ends it, where one does.
TEST_F(ClientTest, TheReadingEndingFailsEveryWaitingCall) {
  struct Case {
    std::string name;
    std::function<void(Client*, Conn* plugin, RawServer*, const Request& victim)> end;
    Matcher<std::string> victim_error;
    Matcher<std::string> others_error;
  };
  const Case cases[] = {
      {"the peer closes the stream",
       [](Client*, Conn* plugin, RawServer*, const Request&) { ASSERT_OK(plugin->Close()); },
       Eq("unexpected EOF"), Eq("unexpected EOF")},
      {"the client is closed while a caller reads",
       [](Client* client, Conn*, RawServer*, const Request&) { ASSERT_OK(client->Close()); },
       Eq("connection is shut down"), Eq("connection is shut down")},
      {"a reply does not decode",
       [](Client*, Conn*, RawServer* server, const Request& victim) {
         server->Answer(victim, "", uint64_t{5});  // not a text
       },
       StartsWith("reading body "), StartsWith("reading body ")},
      {"an error body ends inside",
       [](Client*, Conn*, RawServer* server, const Request& victim) {
         server->AnswerTruncated(victim, "the error");
       },
       Eq("the error"), Eq("reading error body: unexpected EOF")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reconnect();
    RawServer server(plugin_.get());
    std::map<std::string, std::future<CallResult>> calls;
    for (const char* text : {"a", "b", "c"}) calls[text] = CallAsync(text);
    CloseAtEnd close_at_end{client_.get()};
    std::map<std::string, Request> requests;  // by argument
    const Request* victim = nullptr;
    for (int i = 0; i < 3; ++i) {
      std::string body;
      Request request = server.Next(&body);
      requests[body] = request;
      if (request.Seq == 1) victim = &requests[body];
    }
    ASSERT_NE(victim, nullptr);
    ASSERT_NE(ReadingCall(), "(not a caller)");
    c.end(client_.get(), plugin_.get(), &server, *victim);
    for (auto& [text, call] : calls) {
      SCOPED_TRACE(text);
      Status status = Finish(std::move(call)).first;
      EXPECT_THAT(status.message(), requests.at(text).Seq == 1 ? c.victim_error : c.others_error);
    }
    EXPECT_EQ(Finish(CallAsync("later")).first.message(), "connection is shut down");
  }
}

}  // namespace
}  // namespace mireval::rpc
