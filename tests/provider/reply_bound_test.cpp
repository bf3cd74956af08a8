// A creation whose wait is answered by a compression bomb: the reply bound
// keeps the process small, and the instance is still recorded.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "framework/resource_data.h"
#include "provider/instance.h"
#include "provider/provider.h"
#include "provider/test_support.h"
#include "service/client.h"
#include "service/fake_servers.h"
#include "service/http.h"
#include "support/log_capture.h"

namespace mireval::provider {
namespace {

constexpr size_t kBombBytes = size_t{1} << 30;  // decoded; about 6.5 MB on the wire
// What the creation may add to the child's resident size at its peak.
constexpr long kMaxGrowthKb = 64 * 1024;
constexpr unsigned kChildSeconds = 30;

std::string Reply(const std::string& status_line, const std::string& headers,
                  const std::string& body) {
  return "HTTP/1.1 " + status_line + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The creation gets instance i-7; every read gets 1 GiB of zeros, deflated.
std::string BombAnswer(const std::string& request_line) {
  if (request_line.rfind("POST ", 0) == 0) {
    return Reply("201 Created", "", "<instance><id>i-7</id><name>web</name></instance>");
  }
  static const std::string bomb = service::DeflatedZeros(kBombBytes);
  return Reply("200 OK", "Content-Encoding: deflate\r\n", bomb);
}

// The value of `field` (for example "VmHWM") in /proc/self/status, in kB;
// -1 when it is missing.
long StatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// What the forked creation reports back.
struct ChildOutcome {
  bool reported = false;
  std::string id;
  std::string error;
  long start_kb = -1;  // resident size at the start (the parent's at the fork)
  long peak_kb = -1;   // peak resident size since then
};

class ReplyBoundTest : public testing::Test {
 protected:
  void SetUp() override {
    client_.Username = "user";
    client_.Password = "secret";
    client_.Endpoint = server_.url();
    resources_ = providerResources(&sleeper_);
    diff_ = std::make_unique<framework::InstanceDiff>();
    for (const char* key : kInstanceRequiredKeys) {
      auto attr = std::make_shared<framework::ResourceAttrDiff>();
      attr->New = std::string(1, 'x');  // g++ 12 -O3 misreads `= "x"` (-Wrestrict)
      diff_->SetAttribute(key, attr);
    }
    data_ = std::make_unique<framework::ResourceData>(&resources_.at(kInstanceType).Schema, nullptr,
                                                      nullptr, diff_.get());
  }

  // Runs the creation in a forked child, whose peak resident size is reset
  // through clear_refs to its size at the fork, so only what the creation
  // adds counts, whatever ran before in this process; collects what the
  // child reports on a pipe.
  ChildOutcome CreateInChild() {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
      close(pipe_fds[0]);
      alarm(kChildSeconds);  // a creation that ran away ends the child unreported
      std::ofstream("/proc/self/clear_refs") << "5";
      const long start_kb = StatusKb("VmRSS");
      Status created = createFunc(data_.get(), &client_, &sleeper_);
      std::string report = data_->Id() + "\n" + std::to_string(start_kb) + " " +
                           std::to_string(StatusKb("VmHWM")) + "\n" + created.message();
      for (std::string_view left = report; !left.empty();) {
        ssize_t n = write(pipe_fds[1], left.data(), left.size());
        if (n <= 0) break;
        left.remove_prefix(static_cast<size_t>(n));
      }
      _exit(0);
    }
    close(pipe_fds[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
      report.append(buffer, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    int wait_status = 0;
    if (pid < 0 || waitpid(pid, &wait_status, 0) != pid || !WIFEXITED(wait_status)) return {};
    ChildOutcome outcome;
    size_t first = report.find('\n'), second = report.find('\n', first + 1);
    if (second == std::string::npos) return outcome;
    outcome.reported = true;
    outcome.id = report.substr(0, first);
    size_t blank = report.find(' ', first);
    outcome.start_kb = std::stol(report.substr(first + 1, blank - first - 1));
    outcome.peak_kb = std::stol(report.substr(blank + 1, second - blank - 1));
    outcome.error = report.substr(second + 1);
    return outcome;
  }

  service::ScriptedHttpServer server_{&BombAnswer};
  service::MirevalClient client_;
  CountingSleeper sleeper_;
  std::map<std::string, framework::Resource> resources_;
  std::unique_ptr<framework::InstanceDiff> diff_;
  std::unique_ptr<framework::ResourceData> data_;
  support::ProcessLogCapture log_;
};

TEST_F(ReplyBoundTest, ACompressionBombInTheWaitAddsLittleMemoryAndTheInstanceIsKept) {
  ChildOutcome outcome = CreateInChild();
  ASSERT_TRUE(outcome.reported) << "the child ended without reporting";
  EXPECT_EQ("i-7", outcome.id);
  EXPECT_EQ("Get " + server_.url() +
                "instances/i-7.xml: the reply's body exceeds the limit of 4194304 bytes (4 MiB) "
                "after decoding",
            outcome.error);
  EXPECT_GT(outcome.start_kb, 0);
  EXPECT_GE(outcome.peak_kb, outcome.start_kb);
  EXPECT_LT(outcome.peak_kb - outcome.start_kb, kMaxGrowthKb)
      << "peak " << outcome.peak_kb << " kB, " << outcome.start_kb << " kB at the fork";
  EXPECT_EQ(2, server_.requests());  // the creation and one read
}

}  // namespace
}  // namespace mireval::provider
