#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "common/process_counts.h"
#include "plugin/serve.h"
#include "plugin/serve_test_util.h"
#include "protocol/mux/session.h"
#include "protocol/rpc/broker.h"
#include "protocol/rpc/client.h"
#include "protocol/rpc/encoding/envelope_records.h"
#include "support/status_matchers.h"

namespace mireval::plugin {
namespace {

using namespace std::chrono_literals;
using testing::CallNext;
using testing::Counter;
using testing::OpenStream;

// The whole plug-in process, forked from the test and serving as the host
// starts it; the test is the host, connecting over the announced socket.
class ServeProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/serve_process_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    int log_fd = ::open((dir_ + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(log_fd, 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(log_fd, STDERR_FILENO);
      ::setenv(kCookieKey, kCookieValue, 1);
      ::setenv("TMPDIR", dir_.c_str(), 1);
      ServeOpts opts;
      opts.ProviderFunc = [](rpc::Broker&) -> Result<std::shared_ptr<rpc::PluginObject>> {
        return std::shared_ptr<rpc::PluginObject>(std::make_shared<Counter>());
      };
      ::_exit(Serve(opts));
    }
    ::close(out[1]);
    ::close(log_fd);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const std::string prefix = "1|4|unix|";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    socket_path_ = line.substr(prefix.size());
  }

  void TearDown() override {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  std::unique_ptr<mux::Session> Connect() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    mux::SessionOptions options;
    options.enable_keep_alive = false;
    return mux::Session::Start(fd, mux::Role::kClient, nullptr, options);
  }

  // Threads and open descriptors of the plug-in, once they stopped changing
  // for a while (connections that just ended are still being torn down).
  std::pair<size_t, size_t> SettledUsage() {
    const std::string proc = "/proc/" + std::to_string(pid_);
    std::pair<size_t, size_t> last{0, 0};
    int stable = 0;
    for (int i = 0; i < 500 && stable < 10; ++i) {
      std::pair<size_t, size_t> now{mireval::testing::DirectoryEntries(proc + "/task"),
                                    mireval::testing::OpenDescriptors(pid_)};
      stable = now == last ? stable + 1 : 0;
      last = now;
      std::this_thread::sleep_for(20ms);
    }
    return last;
  }

  // Waits up to `limit` for the plug-in to exit; its exit status, or -1.
  int ExitStatus(std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(10ms)) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    return -1;
  }

  std::string dir_;
  std::string socket_path_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// How far a host goes on one connection before it hangs up.
enum class Shape { kNothing, kControlOnly, kStreamsOnly, kDispenseOnly, kCall };

void Drive(mux::Session* session, Shape shape) {
  if (shape == Shape::kNothing) return;
  auto control = OpenStream(session);
  if (shape == Shape::kControlOnly) return;
  auto out = OpenStream(session);
  auto err = OpenStream(session);
  if (shape == Shape::kStreamsOnly) return;
  rpc::Client client(std::move(control));
  uint32_t id = 0;
  Status s = client.Call("Dispenser.Dispense", std::string("provider"), &id);
  ASSERT_OK(s);
  if (shape == Shape::kDispenseOnly) return;  // the plug-in still waits to accept
  Result<uint64_t> count = CallNext(session, id);
  ASSERT_OK(count);
  EXPECT_EQ(*count, 1u);  // a fresh provider for every dispense
}

TEST_F(ServeProcessTest, ConnectionsLeaveNoThreadsOrDescriptorsBehind) {
  const Shape shapes[] = {Shape::kNothing, Shape::kControlOnly, Shape::kStreamsOnly,
                          Shape::kDispenseOnly, Shape::kCall};
  for (Shape shape : shapes) {
    auto session = Connect();
    ASSERT_NE(session, nullptr);
    Drive(session.get(), shape);
  }
  const std::pair<size_t, size_t> before = SettledUsage();
  for (int i = 0; i < 200; ++i) {
    auto session = Connect();
    ASSERT_NE(session, nullptr);
    Drive(session.get(), shapes[i % 5]);
  }
  // A connection's last thread may still be ending on a loaded machine: what
  // stays above the first reading for 10 s is left behind.
  std::pair<size_t, size_t> after = SettledUsage();
  for (auto end = std::chrono::steady_clock::now() + 10s;
       (after.first > before.first || after.second > before.second) &&
       std::chrono::steady_clock::now() < end;) {
    after = SettledUsage();
  }
  EXPECT_LE(after.first, before.first) << "threads";
  EXPECT_LE(after.second, before.second) << "descriptors";

  // And the process still answers, then ends on Control.Quit.
  auto session = Connect();
  auto control = OpenStream(session.get());
  auto out = OpenStream(session.get());
  auto err = OpenStream(session.get());
  rpc::Client client(std::move(control));
  rpc::EmptyRecord empty;
  (void)client.Call("Control.Quit", true, &empty);  // the reply may be lost to the exit
  EXPECT_EQ(ExitStatus(5s), 0);
  struct stat info {};
  EXPECT_NE(::stat(socket_path_.c_str(), &info), 0) << "the socket path outlived the process";
}

}  // namespace
}  // namespace mireval::plugin
