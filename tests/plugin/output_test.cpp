#include "plugin/output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "protocol/mux/frame.h"
#include "protocol/mux/raw_peer.h"
#include "protocol/mux/session.h"
#include "support/status_matchers.h"

namespace mireval::plugin {
namespace {

// A stream that keeps what is written to it, or refuses writes once broken.
class Sink : public Conn {
 public:
  Result<size_t> Read(uint8_t*, size_t) override { return Status::EndOfStream(); }
  Status Write(const uint8_t* data, size_t size) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (broken_) return Status::Error("stream closed");
    text_.append(reinterpret_cast<const char*>(data), size);
    return Status::Ok();
  }
  Status Close() override { return Status::Ok(); }

  void Break() {
    std::lock_guard<std::mutex> lock(mu_);
    broken_ = true;
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  bool broken_ = false;
  std::string text_;
};

class OutputRelayTest : public ::testing::Test {
 protected:
  void Deliver(const std::string& text) {
    relay_.Deliver(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }

  std::string log_text_;
  Logger log_{[this](std::string_view line) { log_text_.append(line); }};
  OutputRelay relay_{-1, "stdout", &log_};
};

TEST_F(OutputRelayTest, TheNewestLiveConnectionGetsTheBytesAndNoneAreLostOnItsEnd) {
  auto first = std::make_shared<Sink>();
  auto second = std::make_shared<Sink>();
  Deliver("nobody listens\n");  // dropped: no connection yet
  relay_.Attach(first);
  Deliver("a");
  relay_.Attach(second);
  Deliver("b");
  second->Break();  // the newer connection ended
  Deliver("c");
  Deliver("d");
  EXPECT_EQ(first->text(), "acd");
  EXPECT_EQ(second->text(), "b");
  // One failure, logged once; the broken stream is not tried again.
  EXPECT_NE(log_text_.find("[ERR] plugin: stream copy 'stdout' error: stream closed"),
            std::string::npos)
      << log_text_;
  EXPECT_EQ(log_text_.find("stream copy", log_text_.find("stream copy") + 1), std::string::npos);

  first->Break();
  Deliver("e");  // dropped, nothing left to take it
  auto third = std::make_shared<Sink>();
  relay_.Attach(third);
  Deliver("f");
  EXPECT_EQ(third->text(), "f");
}

TEST(OutputRelayPipeTest, CopiesThePipeUntilItEnds) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Logger quiet([](std::string_view) {});
  OutputRelay relay(fds[0], "stderr", &quiet);
  auto sink = std::make_shared<Sink>();
  relay.Attach(sink);
  std::thread copying([&] { relay.Run(); });
  const std::string text(100000, 'x');  // more than a pipe holds at once
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  copying.join();
  EXPECT_EQ(sink->text(), text);
  ::close(fds[0]);
}

std::string DropNotice(int lines) {
  return "[WARN] plugin: stream copy 'stderr': " + std::to_string(lines) +
         " lines dropped while the host took no output\n";
}

TEST(LineBufferTest, OnlyWholeLinesGoThroughAndTheDropIsToldOnceRoomReturns) {
  struct Case {
    const char* name;
    std::vector<std::string> appended;  // before anything is taken
    std::string first_take;             // Take(1000) after the appends
    std::string after;                  // appended once the first take made room
    std::string second_take;
  };
  const Case cases[] = {
      {"lines beyond the limit",
       {"aaaa\n", "bbbb\n", "cccc\n", "dd\n"},
       "aaaa\nbbbb\n",
       "ee\n",
       DropNotice(2) + "ee\n"},
      {"a line is held until it ends and dropped whole",
       {"aaaa\nbbb", "b-rest\nxx\n"},
       "aaaa\n" + DropNotice(1) + "xx\n",
       "",
       ""},
      {"a line longer than the limit",
       {"0123456", "789ABC", "DEF\nok\n"},
       DropNotice(1) + "ok\n",
       "",
       ""},
      {"nothing dropped", {"ab\n", "cd"}, "ab\n", "ef\n", "cdef\n"},
      {"the notice alone once nothing else waits",
       {"1234567890", "\nab\n"},
       "1234567890\n",
       "",
       DropNotice(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineBuffer buffer(11, "stderr");
    for (const std::string& bytes : c.appended) buffer.Append(bytes);
    EXPECT_EQ(buffer.Take(1000), c.first_take);
    buffer.Append(c.after);
    EXPECT_EQ(buffer.Take(1000), c.second_take);
    EXPECT_TRUE(buffer.empty());
  }
}

TEST(LineBufferTest, ALastLineWithoutLineFeedGoesOutWhenTheOutputEnds) {
  LineBuffer buffer(100, "stderr");
  buffer.Append("done\ntail");
  EXPECT_EQ(buffer.Take(1000), "done\n");
  buffer.Finish();
  EXPECT_EQ(buffer.Take(1000), "tail");
}

// A server session logs into the pipe that a limited relay copies to one of
// the session's own streams, as the launch code wires standard error. The
// test is the host, driving raw frames; it never grants that stream window.
class StalledStderrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(pipe_), 0);
    mux_log_ = std::make_unique<Logger>(pipe_[1]);
    relay_ = std::make_unique<OutputRelay>(pipe_[0], "stderr", &quiet_, 64 * 1024);
    relaying_ = std::thread([this] { relay_->Run(); });
    auto [a, b] = mux::testing::SocketPair();
    ASSERT_GE(a, 0);
    session_ =
        mux::Session::Start(a, mux::Role::kServer, mux_log_.get(), mux::testing::QuietOptions());
    peer_ = std::make_unique<mux::testing::RawPeer>(b);
    ASSERT_TRUE(peer_->Send(mux::kTypeWindowUpdate, mux::kFlagSyn, 1, 0));
    auto stream = session_->Accept();
    ASSERT_OK(stream);
    relay_->Attach(std::shared_ptr<Conn>(std::move(*stream)));
    reading_ = std::thread([this] { ReadFrames(); });
  }

  void TearDown() override {
    (void)session_->Close();
    if (reading_.joinable()) reading_.join();
    ::close(pipe_[1]);
    relaying_.join();
    ::close(pipe_[0]);
  }

  // Collects the stream's bytes and the ping answers until the connection ends.
  void ReadFrames() {
    for (;;) {
      std::optional<mux::testing::Frame> frame = peer_->Next(std::chrono::seconds(30));
      if (!frame) return;
      std::lock_guard<std::mutex> lock(mu_);
      if (frame->header.type == mux::kTypeData) stderr_text_ += frame->payload;
      if (frame->header.type == mux::kTypePing) ping_answers_.push_back(frame->header.length);
      changed_.notify_all();
    }
  }

  bool WaitUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(10), done);
  }

  int pipe_[2];
  Logger quiet_{[](std::string_view) {}};
  std::unique_ptr<Logger> mux_log_;
  std::unique_ptr<OutputRelay> relay_;
  std::thread relaying_;
  std::unique_ptr<mux::Session> session_;
  std::unique_ptr<mux::testing::RawPeer> peer_;
  std::thread reading_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::string stderr_text_;             // guarded by mu_
  std::vector<uint32_t> ping_answers_;  // guarded by mu_
};

TEST_F(StalledStderrTest, TheSessionStillAnswersAndTheDroppedLinesAreCountedOnceRoomReturns) {
  // Each frame for an unknown stream is logged: far more than the stream's
  // window, the pipe and the relay's buffer hold together.
  std::string flood;
  for (int i = 0; i < 8000; ++i)
    flood += mux::testing::RawPeer::Encode(mux::kTypeWindowUpdate, 0, 999, 1);
  ASSERT_TRUE(peer_->SendBytes(flood));
  ASSERT_TRUE(peer_->Send(mux::kTypePing, mux::kFlagSyn, 0, 77));
  EXPECT_TRUE(WaitUntil([&] { return !ping_answers_.empty(); })) << "the receive thread is stuck";
  ASSERT_TRUE(peer_->Send(mux::kTypeWindowUpdate, 0, 1, 64 * 1024 * 1024));
  EXPECT_TRUE(WaitUntil([&] {
    return stderr_text_.find("lines dropped while the host took no output") != std::string::npos;
  }));
  // Every line that arrived is whole.
  std::lock_guard<std::mutex> lock(mu_);
  size_t start = 0;
  for (size_t end; (end = stderr_text_.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = stderr_text_.substr(start, end - start);
    bool whole = line.find("[WARN] mux: frame for missing stream") != std::string::npos ||
                 line.rfind("[WARN] plugin: stream copy 'stderr': ", 0) == 0;
    ASSERT_TRUE(whole) << line;
  }
}

}  // namespace
}  // namespace mireval::plugin
