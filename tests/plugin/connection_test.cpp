/*
 * Serves real connections through ServeConnection on a background thread while the test plays the
 * host at the other end of a socketpair. The host opens its streams in a fixed order, control
 * first, then stdout, then stderr, and the plug-in side tells them apart by that order. Text
 * written to the two output pipes passes through relay threads onto those streams, and the process
 * log is diverted into a third pipe that the tests read back. Closing the host session is what
 * ends a served connection, so teardown does that before it stops the relays.
 */
#include "plugin/connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/process_counts.h"
#include "plugin/serve_test_util.h"
#include "protocol/mux/session.h"
#include "protocol/rpc/broker.h"
#include "protocol/rpc/client.h"
#include "protocol/rpc/encoding/envelope_records.h"
#include "support/status_matchers.h"

namespace mireval::plugin {
namespace {

using testing::CallNext;
using testing::Counter;

// Returns what a single read yields, at most 256 bytes. A failure comes back as its message in
// angle brackets, so callers can recognise it by a leading '<'.
std::string ReadSome(Conn* stream) {
  uint8_t buffer[256];
  Result<size_t> n = stream->Read(buffer, sizeof buffer);
  if (!n.ok()) return "<" + n.status().message() + ">";
  return std::string(reinterpret_cast<char*>(buffer), *n);
}

// One connection served as the launch code serves it, with the process log
// captured; the test is the host at the other end of a socketpair.
class ServeConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(stdout_pipe_), 0);
    ASSERT_EQ(::pipe(stderr_pipe_), 0);
    // Non-blocking, because LogText reads until nothing is left while the write end is still open;
    // a blocking read would hang there.
    ASSERT_EQ(::pipe2(log_pipe_, O_NONBLOCK), 0);
    ProcessLog().SetFd(log_pipe_[1]);
    stdout_relay_ = std::make_unique<OutputRelay>(stdout_pipe_[0], "stdout");
    stderr_relay_ = std::make_unique<OutputRelay>(stderr_pipe_[0], "stderr");
    relays_[0] = std::thread([this] { stdout_relay_->Run(); });
    relays_[1] = std::thread([this] { stderr_relay_->Run(); });
    plugins_["counter"] = [](rpc::Broker&) -> Result<std::shared_ptr<rpc::PluginObject>> {
      return std::shared_ptr<rpc::PluginObject>(std::make_shared<Counter>());
    };
    context_.plugins = &plugins_;
    context_.done = &done_;
    context_.stdout_relay = stdout_relay_.get();
    context_.stderr_relay = stderr_relay_.get();
    context_.mux_log = &mux_log_;
    StartConnection();
  }

  // A fresh connection served as the launch code serves it.
  void StartConnection() {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // The descriptor is captured by value since `fds` is gone once this function returns.
    // Assigning over a future from std::async waits for its task, so an earlier connection must
    // have ended before this runs again.
    served_ = std::async(std::launch::async, [this, fd = fds[0]] {
      ServeConnection(fd, context_);
      return true;
    });
    mux::SessionOptions options;
    options.enable_keep_alive = false;
    host_ = mux::Session::Start(fds[1], mux::Role::kClient, nullptr, options);
  }

  void TearDown() override {
    if (host_ == nullptr) return;
    (void)host_->Close();
    EXPECT_EQ(served_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ::close(stdout_pipe_[1]);
    ::close(stderr_pipe_[1]);
    // The relays see end of file only once both write ends are closed, so joining any earlier
    // would hang.
    for (std::thread& relay : relays_) relay.join();
    ::close(stdout_pipe_[0]);
    ::close(stderr_pipe_[0]);
    // The process log outlives the fixture and must stop using the pipe before its descriptors are
    // closed.
    ProcessLog().SetFd(STDERR_FILENO);
    ::close(log_pipe_[0]);
    ::close(log_pipe_[1]);
  }

  std::unique_ptr<mux::Stream> Open() { return testing::OpenStream(host_.get()); }

  // Waits without consuming the result, so it can be asked repeatedly and teardown can still wait
  // on the same future.
  bool Ended(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    return served_.wait_for(wait) == std::future_status::ready;
  }

  // Drains the pipe: a second call returns only what was logged since the first.
  std::string LogText() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(log_pipe_[0], buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<size_t>(n));
    return text;
  }

  int stdout_pipe_[2];
  int stderr_pipe_[2];
  int log_pipe_[2];
  std::unique_ptr<OutputRelay> stdout_relay_;
  std::unique_ptr<OutputRelay> stderr_relay_;
  std::thread relays_[2];
  // Session messages go to standard error, not the log pipe, so LogText never contains them.
  Logger mux_log_{STDERR_FILENO};
  rpc::PluginTable plugins_;
  rpc::DoneSignal done_;
  ConnectionContext context_;
  std::future<bool> served_;
  std::unique_ptr<mux::Session> host_;
};

TEST_F(ServeConnectionTest, ServesControlAndTheDispensedPluginAndCarriesTheOutput) {
  rpc::Client control(Open());
  auto out = Open();
  auto err = Open();
  uint32_t id = 0;
  Status s = control.Call("Dispenser.Dispense", std::string("counter"), &id);
  ASSERT_OK(s);
  EXPECT_EQ(id, 1u);
  Result<uint64_t> count = CallNext(host_.get(), id);
  ASSERT_OK(count);
  EXPECT_EQ(*count, 1u);

  // Output is dropped while no stream is attached, so this write has to follow the set-up.
  ASSERT_EQ(::write(stdout_pipe_[1], "printed\n", 8), 8);
  EXPECT_EQ(ReadSome(out.get()), "printed\n");
  ASSERT_EQ(::write(stderr_pipe_[1], "warned\n", 7), 7);
  EXPECT_EQ(ReadSome(err.get()), "warned\n");

  rpc::EmptyRecord empty;
  s = control.Call("Control.Quit", true, &empty);
  EXPECT_OK(s);
  EXPECT_TRUE(done_.fired());
  EXPECT_FALSE(Ended(std::chrono::milliseconds(200)));  // it lives until the host ends it
  (void)host_->Close();
  EXPECT_TRUE(Ended());
  // The ended connection's streams are no longer fed the output.
  EXPECT_EQ(stdout_relay_->attached(), 0u);
  EXPECT_EQ(stderr_relay_->attached(), 0u);
}

TEST_F(ServeConnectionTest, AConnectionEndedBeforeItsControlStreamIsDroppedSilently) {
  (void)host_->Close();
  EXPECT_TRUE(Ended());
  EXPECT_EQ(LogText(), "");
}

TEST_F(ServeConnectionTest, AConnectionEndingDuringSetUpIsLoggedAndLeavesNoStreamAttached) {
  struct Case {
    int streams_opened;  // by the host before it hangs up: control, stdout, stderr
    const char* logged;  // nullptr: no error logged
  };
  // With two streams open, control and stdout are taken and stderr is awaited; the logged number
  // counts from stdout as 0, giving 1.
  const Case cases[] = {
      {2, "[ERR] plugin: accepting stream 1: "},
      {3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.streams_opened);
    std::vector<std::unique_ptr<mux::Stream>> streams;
    for (int i = 0; i < c.streams_opened; ++i) streams.push_back(Open());
    // Output reaching the host shows that the plug-in took the stdout stream;
    // output written before that is dropped, so it is written until it arrives.
    std::string seen;
    // At most 100 tries of 50 ms each, about five seconds. A timed-out read returns "<...>" and
    // leaves `seen` empty.
    for (int i = 0; i < 100 && seen.empty(); ++i) {
      ASSERT_EQ(::write(stdout_pipe_[1], "up", 2), 2);
      streams[1]->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
      std::string got = ReadSome(streams[1].get());
      if (got[0] != '<') seen = got;
    }
    // Several writes may arrive in one read, as "upup", so only the first two characters are
    // compared.
    EXPECT_EQ(seen.substr(0, 2), "up");
    (void)host_->Close();
    ASSERT_TRUE(Ended());
    std::string log = LogText();
    if (c.logged != nullptr) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("[ERR]"), std::string::npos) << log;
    }
    EXPECT_EQ(stdout_relay_->attached(), 0u);
    EXPECT_EQ(stderr_relay_->attached(), 0u);
    // Also runs after the last case, leaving teardown a live session to close.
    StartConnection();
  }
}

TEST_F(ServeConnectionTest, EveryFinishedDispenseReleasesItsThreadsWhileTheConnectionLives) {
  rpc::Client control(Open());
  // Never read here, but set-up needs both output streams.
  auto out = Open();
  auto err = Open();
  auto dispense_and_call = [&] {
    uint32_t id = 0;
    Status s = control.Call("Dispenser.Dispense", std::string("counter"), &id);
    ASSERT_OK(s);
    Result<uint64_t> count = CallNext(host_.get(), id);
    ASSERT_OK(count);
  };
  for (int i = 0; i < 10; ++i) dispense_and_call();  // the first stacks are mapped for good
  size_t before = mireval::testing::MappingCount();
  // The bound below allows 300 / 3 = 100 extra mappings, so keeping even one per dispense, 300 in
  // all, would fail.
  constexpr size_t kDispenses = 300;
  for (size_t i = 0; i < kDispenses; ++i) dispense_and_call();
  // A dispense that kept its two threads would hold four mappings: 1,200 here.
  EXPECT_LT(mireval::testing::MappingCount(), before + kDispenses / 3);
}

}  // namespace
}  // namespace mireval::plugin
