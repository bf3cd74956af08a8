#include "protocol/rpc/server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/rpc/control.h"
#include "protocol/rpc/encoding/envelope_records.h"
#include "protocol/rpc/write_batch.h"
#include "rpc_test_util.h"

namespace mireval::rpc {
namespace {

using testing::Gate;
using testing::MuxPair;
using testing::RawCaller;

// The plug-in's end of a stream as the server uses it, recording the order of
// writes ('w') and closes ('c'), and reading at most `max_read` bytes at a
// time when that is not 0. Thread-safe.
class Recorder : public Conn {
 public:
  explicit Recorder(Conn* stream) : stream_(stream) {}
  Result<size_t> Read(uint8_t* buffer, size_t size) override {
    size_t limit = max_read_.load();
    return stream_->Read(buffer, limit == 0 ? size : std::min(size, limit));
  }
  size_t Buffered() const override { return stream_->Buffered(); }
  Status Write(const uint8_t* data, size_t size) override {
    Note('w');
    return stream_->Write(data, size);
  }
  Status Close() override {
    Note('c');
    return stream_->Close();
  }
  std::string events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  void set_max_read(size_t n) { max_read_ = n; }

 private:
  void Note(char event) {
    std::lock_guard<std::mutex> lock(mu_);
    events_ += event;
  }
  Conn* stream_;
  std::atomic<size_t> max_read_{0};
  std::mutex mu_;
  std::string events_;
};

// What the Where methods reply: the thread their call ran on.
constexpr char kServingThread[] = "serving thread";
constexpr char kCallThread[] = "call thread";

// A served stream with a few test methods beside the control service; the
// test is the host, writing requests by hand.
class ServeStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(RegisterControl(&registry_, &done_));
    AddTextMethod("Echo", [](std::string& arg, std::string* reply) {
      *reply = arg;
      return Status::Ok();
    });
    AddTextMethod("Slow", [this](std::string& arg, std::string* reply) {
      slow_gate_.Wait();
      *reply = arg;
      return Status::Ok();
    });
    for (auto [method, pace] : {std::pair{"Where", Pace::kMayWait}, {"QuickWhere", Pace::kQuick}}) {
      AddTextMethod(
          method,
          [this](std::string&, std::string* reply) {
            bool serving = std::this_thread::get_id() == serving_thread_;
            *reply = serving ? kServingThread : kCallThread;
            return Status::Ok();
          },
          pace);
    }
    AddTextMethod("Fail", [](std::string&, std::string* reply) {
      *reply = "never sent";
      return Status::Error("it broke");
    });
    AddTextMethod("EmptyError", [](std::string& arg, std::string* reply) {
      *reply = "kept " + arg;
      return Status::Error("");
    });
    // A list may not hold an absent reference: this reply cannot be encoded.
    using Unencodable = std::vector<std::unique_ptr<BasicError>>;
    auto bad_reply = [](std::string&, Unencodable* reply) {
      reply->push_back(nullptr);
      return Status::Ok();
    };
    ASSERT_OK((registry_.Add<std::string, Unencodable>("Test", "BadReply", bad_reply)));
  }

  void AddTextMethod(const char* method, std::function<Status(std::string&, std::string*)> f,
                     Pace pace = Pace::kMayWait) {
    ASSERT_OK((registry_.Add<std::string, std::string>("Test", method, std::move(f), pace)));
  }

  // Serves the plug-in's end, read at most `max_read` bytes at a time (0: as
  // much as the buffer takes).
  void StartServing(size_t max_read = 0) {
    auto [host, plugin] = pair_.Connect();
    host_ = std::move(host);
    plugin_ = std::move(plugin);
    // A server that answers in the wrong order fails the test instead of hanging it.
    host_->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(20));
    caller_ = std::make_unique<RawCaller>(host_.get());
    recorder_ = std::make_unique<Recorder>(plugin_.get());
    recorder_->set_max_read(max_read);
    served_ = std::async(std::launch::async, [this] {
      serving_thread_ = std::this_thread::get_id();  // before any call can run
      ServeStream(recorder_.get(), registry_, log_.logger());
      return true;
    });
  }

  void TearDown() override {
    slow_gate_.Open();
    if (host_ != nullptr) {
      (void)host_->Close();
      // A server stuck writing to a host that stopped reading is freed by
      // ending the whole connection.
      if (!ServingEnded(std::chrono::seconds(5))) (void)pair_.host->Close();
      served_.wait();
    }
  }

  // Sends one request and expects the answer with the same Seq.
  void ExpectEcho(uint64_t seq, const std::string& text) {
    ASSERT_OK(caller_->Send("Test.Echo", seq, text));
    Response header = caller_->Header();
    EXPECT_EQ(header.ServiceMethod, "Test.Echo");
    EXPECT_EQ(header.Seq, seq);
    EXPECT_EQ(header.Error, "");
    EXPECT_EQ(caller_->Body<std::string>(), text);
  }

  size_t Closes() {
    std::string events = recorder_->events();
    return static_cast<size_t>(std::count(events.begin(), events.end(), 'c'));
  }

  bool ServingEnded(std::chrono::milliseconds wait) {
    return served_.wait_for(wait) == std::future_status::ready;
  }

  MuxPair pair_;
  testing::LogCapture log_;
  DoneSignal done_;
  Gate slow_gate_;
  ServiceRegistry registry_;
  std::unique_ptr<mux::Stream> host_;
  std::unique_ptr<mux::Stream> plugin_;
  std::unique_ptr<Recorder> recorder_;
  std::unique_ptr<RawCaller> caller_;
  std::future<bool> served_;
  std::thread::id serving_thread_;
};

TEST_F(ServeStreamTest, ResponsesGoOutInFinishingOrderWithTheirOwnSeq) {
  StartServing();
  ASSERT_OK(caller_->Send("Test.Slow", 7, std::string("slow")));
  ASSERT_OK(caller_->Send("Test.Echo", 8, std::string("fast")));

  Response first = caller_->Header();
  EXPECT_EQ(first.Seq, 8u);
  EXPECT_EQ(first.ServiceMethod, "Test.Echo");
  EXPECT_EQ(caller_->Body<std::string>(), "fast");

  slow_gate_.Open();
  Response second = caller_->Header();
  EXPECT_EQ(second.Seq, 7u);
  EXPECT_EQ(second.ServiceMethod, "Test.Slow");
  EXPECT_EQ(caller_->Body<std::string>(), "slow");
}

TEST_F(ServeStreamTest, EnvelopeErrorsAnswerWithAnEmptyBodyAndServingGoesOn) {
  struct Case {
    const char* service_method;
    const char* error;
  };
  const Case cases[] = {
      {"Control", "rpc: service/method request ill-formed: Control"},
      {"", "rpc: service/method request ill-formed: "},
      {"Control.Ping", "rpc: can't find method Control.Ping"},
      {"Plugin.Diff", "rpc: can't find service Plugin.Diff"},
      // Split at the last full stop: the service is "Test.Echo".
      {"Test.Echo.Now", "rpc: can't find service Test.Echo.Now"},
      {"Test.", "rpc: can't find method Test."},
  };
  StartServing();
  uint64_t seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service_method);
    // The body is a record this side does not even know: it is skipped whole.
    ASSERT_OK(caller_->Send(c.service_method, seq, Request{"body", 99}));
    Response header = caller_->Header();
    EXPECT_EQ(header.ServiceMethod, c.service_method);
    EXPECT_EQ(header.Seq, seq);
    EXPECT_EQ(header.Error, c.error);
    caller_->Body<EmptyRecord>();
    ExpectEcho(seq + 1, "next");
    seq += 2;
  }
}

TEST_F(ServeStreamTest, MethodErrorsAndTheEmptyErrorText) {
  StartServing();
  ASSERT_OK(caller_->Send("Test.Fail", 1, std::string("x")));
  Response failed = caller_->Header();
  EXPECT_EQ(failed.Error, "it broke");
  caller_->Body<EmptyRecord>();  // an empty record, not the reply

  // An error without text is a success: the reply record goes out.
  ASSERT_OK(caller_->Send("Test.EmptyError", 2, std::string("reply")));
  Response empty = caller_->Header();
  EXPECT_EQ(empty.Seq, 2u);
  EXPECT_EQ(empty.Error, "");
  EXPECT_EQ(caller_->Body<std::string>(), "kept reply");
}

TEST_F(ServeStreamTest, ABodyThatDoesNotDecodeIsAnsweredAndTheStreamStaysUsable) {
  StartServing();
  uint64_t seq = 3;
  for (const char* method : {"Test.Echo", "Test.QuickWhere"}) {
    SCOPED_TRACE(method);
    ASSERT_OK(caller_->Send(method, seq, uint64_t{12}));  // an unsigned number, not a text
    Response header = caller_->Header();
    EXPECT_EQ(header.Seq, seq);
    EXPECT_NE(header.Error, "");
    caller_->Body<EmptyRecord>();
    ExpectEcho(seq + 1, "still here");
    seq += 2;
  }
}

TEST_F(ServeStreamTest, ALoneQuickCallRunsOnTheServingThreadAnyOtherOnACallThread) {
  struct Case {
    const char* method;
    const char* ran_on;
  };
  const Case cases[] = {
      {"Test.QuickWhere", kServingThread},
      {"Test.Where", kCallThread},
      {"Test.QuickWhere", kServingThread},  // also after a call that went to a thread
  };
  StartServing();
  uint64_t seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    ASSERT_OK(caller_->Send(c.method, ++seq, std::string()));
    Response header = caller_->Header();
    EXPECT_EQ(header.Seq, seq);
    EXPECT_EQ(header.Error, "");
    EXPECT_EQ(caller_->Body<std::string>(), c.ran_on);
  }
}

TEST_F(ServeStreamTest, ASlowCallDoesNotHoldUpAQuickCallOnTheSameStream) {
  StartServing();
  ASSERT_OK(caller_->Send("Test.Slow", 1, std::string("slow")));
  ASSERT_OK(caller_->Send("Test.QuickWhere", 2, std::string()));
  Response quick = caller_->Header();  // while the slow call still waits
  EXPECT_EQ(quick.Seq, 2u);
  EXPECT_EQ(caller_->Body<std::string>(), kServingThread);

  slow_gate_.Open();
  Response slow = caller_->Header();
  EXPECT_EQ(slow.Seq, 1u);
  EXPECT_EQ(caller_->Body<std::string>(), "slow");
}

// Two quick requests arriving in one write, seen through the read-ahead
// (whole reads) or only through what the stream holds (one-byte reads).
class QueuedQuickCallsTest : public ServeStreamTest,
                             public ::testing::WithParamInterface<size_t> {};

TEST_P(QueuedQuickCallsTest, AQuickCallWithARequestBehindItRunsOnACallThread) {
  StartServing(GetParam());
  WriteBatch together(host_.get());
  RawCaller batched(&together);  // sends only: the answers come to caller_
  ASSERT_OK(batched.Send("Test.QuickWhere", 1, std::string()));
  ASSERT_OK(batched.Send("Test.QuickWhere", 2, std::string()));
  ASSERT_OK(together.Flush());

  std::map<uint64_t, std::string> ran_on;
  for (int i = 0; i < 2; ++i) {
    Response header = caller_->Header();
    EXPECT_EQ(header.Error, "");
    ran_on[header.Seq] = caller_->Body<std::string>();
  }
  // The first had the second waiting behind it; the second had nothing.
  EXPECT_EQ(ran_on, (std::map<uint64_t, std::string>{{1, kCallThread}, {2, kServingThread}}));
}

INSTANTIATE_TEST_SUITE_P(ReadSizes, QueuedQuickCallsTest, ::testing::Values(size_t{0}, size_t{1}),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return info.param == 0 ? std::string("WholeReads")
                                                  : std::string("OneByteReads");
                         });

TEST_F(ServeStreamTest, ControlQuitSucceedsEveryTimeAndFiresOnce) {
  StartServing();
  for (uint64_t seq = 0; seq < 2; ++seq) {
    ASSERT_OK(caller_->Send("Control.Quit", seq, true));
    Response header = caller_->Header();
    EXPECT_EQ(header.Seq, seq);
    EXPECT_EQ(header.Error, "");
    caller_->Body<EmptyRecord>();
    EXPECT_TRUE(done_.fired());
  }
}

TEST_F(ServeStreamTest, ATruncatedHeaderEndsTheLoopAndClosesTheStream) {
  StartServing();
  ExpectEcho(0, "before");
  // A message announcing 16 bytes of which only 3 arrive before the end.
  const uint8_t partial[] = {0x10, 0x01, 0x02, 0x03};
  ASSERT_OK(host_->Write(partial, sizeof partial));
  ASSERT_OK(host_->Close());
  EXPECT_TRUE(ServingEnded(std::chrono::seconds(5)));
  // The loop closed the plug-in's end of the stream.
  const uint8_t byte = 0;
  EXPECT_EQ(plugin_->Write(&byte, 1).message(), "stream closed");
}

TEST_F(ServeStreamTest, AReplyThatCannotBeEncodedIsLoggedAndEndsTheStream) {
  StartServing();
  ASSERT_OK(caller_->Send("Test.BadReply", 1, std::string()));
  EXPECT_TRUE(ServingEnded(std::chrono::seconds(5)));  // without the host ending it
  EXPECT_NE(log_.Text().find("[ERR] rpc: encoding the response body: "), std::string::npos)
      << log_.Text();
  Response header = caller_->Header();  // the header went out before the body failed
  EXPECT_EQ(header.Seq, 1u);
  EXPECT_EQ(header.Error, "");
  EmptyRecord body;
  Status next = caller_->Next(&body);
  EXPECT_TRUE(next.end_of_stream()) << next.message();
  EXPECT_EQ(Closes(), 1u);
}

TEST_F(ServeStreamTest, AStreamClosedByAFailedReplyIsNotClosedAgainWhenTheLastCallEnds) {
  StartServing();
  ASSERT_OK(caller_->Send("Test.Slow", 1, std::string("in flight")));
  ASSERT_OK(caller_->Send("Test.BadReply", 2, std::string()));
  caller_->Header();  // the failed reply's header: the stream is about to close
  EXPECT_FALSE(ServingEnded(std::chrono::milliseconds(100)));  // the slow call still runs
  slow_gate_.Open();
  EXPECT_TRUE(ServingEnded(std::chrono::seconds(5)));
  EXPECT_EQ(Closes(), 1u) << recorder_->events();
  // Its answer could not go out on the closed stream, and that is not logged.
  EXPECT_EQ(log_.Text().find("rpc: encoding the response header"), std::string::npos);
}

TEST_F(ServeStreamTest, ResponsesOfCallsFinishingTogetherNeverInterleave) {
  StartServing();
  constexpr uint64_t kCalls = 32;
  auto text_of = [](uint64_t seq) {
    return std::string(64 * 1024, static_cast<char>('a' + seq % 26)) + std::to_string(seq);
  };
  for (uint64_t seq = 0; seq < kCalls; ++seq) {
    ASSERT_OK(caller_->Send("Test.Slow", seq, text_of(seq)));
  }
  // Every call finishes at about the same time, and the replies are larger
  // than the stream window, so their writes wait for each other.
  slow_gate_.Open();
  std::vector<bool> answered(kCalls, false);
  for (uint64_t i = 0; i < kCalls; ++i) {
    Response header = caller_->Header();
    ASSERT_LT(header.Seq, kCalls);
    EXPECT_FALSE(answered[header.Seq]) << header.Seq;
    answered[header.Seq] = true;
    // The body right after a header is that call's reply, never another's.
    ASSERT_EQ(caller_->Body<std::string>(), text_of(header.Seq));
  }
}

TEST_F(ServeStreamTest, TheLoopEndsOnlyAfterCallsInProgressAnswered) {
  StartServing();
  ASSERT_OK(caller_->Send("Test.Slow", 5, std::string("late")));
  // The host's FIN ends the loop while the call still runs.
  ASSERT_OK(host_->Close());
  EXPECT_FALSE(ServingEnded(std::chrono::milliseconds(100)));
  slow_gate_.Open();
  EXPECT_TRUE(ServingEnded(std::chrono::seconds(5)));
  // Closed once, after the late call wrote its answer.
  std::string events = recorder_->events();
  EXPECT_EQ(Closes(), 1u) << events;
  EXPECT_EQ(events.back(), 'c') << events;
  EXPECT_NE(events.find('w'), std::string::npos) << events;
}

}  // namespace
}  // namespace mireval::rpc
