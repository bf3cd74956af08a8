/*
 * Checks that output bytes go to the newest attached stream that still takes writes, fall back to
 * an older one when a write fails, and are copied from a pipe until its end. The fixture tests
 * push bytes straight in through Deliver and break sinks on demand; the pipe test runs the relay
 * on its own thread.
 */
#include "protocol/launch_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace mireval::protocol {
namespace {

// A stream that keeps what is written to it, or refuses writes once broken.
class Sink : public Conn {
 public:
  Result<size_t> Read(uint8_t*, size_t) override { return Status::EndOfStream(); }
  Status Write(const uint8_t* data, size_t size) override {
    std::lock_guard<std::mutex> lock(mu_);
    // The log check in the first test matches this message text.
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
  // Declared after the string it appends to and before the relay that takes its address, so each
  // outlives its user.
  Logger log_{[this](std::string_view line) { log_text_.append(line); }};
  // No descriptor is needed because these tests never call Run.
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
  // "c" fails on the second sink and is written again here; "d" then comes here directly.
  EXPECT_EQ(first->text(), "acd");
  EXPECT_EQ(second->text(), "b");
  // One failure, logged once; the broken stream is not tried again.
  EXPECT_NE(log_text_.find("[ERR] plugin: stream copy 'stdout' error: stream closed"),
            std::string::npos)
      << log_text_;
  // Searching from one past the first match finds only a second entry.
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
  // Must start before the write, which blocks until a reader drains the pipe.
  std::thread copying([&] { relay.Run(); });
  const std::string text(100000, 'x');  // more than a pipe holds at once
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  // Run ends on end of file, so the write end has to be closed before joining.
  copying.join();
  EXPECT_EQ(sink->text(), text);
  ::close(fds[0]);
}

}  // namespace
}  // namespace mireval::protocol
