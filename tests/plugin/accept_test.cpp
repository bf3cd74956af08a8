#include "plugin/accept.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace mireval::plugin {
namespace {

using std::chrono::milliseconds;

// An accept that plays back a script: a value >= 0 is a descriptor, a
// negative value -E is a failure with errno E. Past its end it fails with
// EBADF, as a closed listener does.
class ScriptedAccept {
 public:
  explicit ScriptedAccept(std::vector<int> script) : script_(std::move(script)) {}

  AcceptSeams Seams() {
    AcceptSeams seams;
    seams.accept = [this](int) {
      int next = position_ < script_.size() ? script_[position_++] : -EBADF;
      if (next >= 0) return next;
      errno = -next;
      return -1;
    };
    seams.sleep = [this](milliseconds pause) { pauses.push_back(pause.count()); };
    return seams;
  }

  std::vector<long> pauses;  // every back-off, in milliseconds

 private:
  std::vector<int> script_;
  size_t position_ = 0;
};

// Runs the loop over `script`; the descriptors it served.
std::vector<int> RunLoop(ScriptedAccept* accept, std::vector<std::string>* lines) {
  std::vector<int> served;
  Logger log([lines](std::string_view line) { lines->emplace_back(line); });
  AcceptConnections(
      7, [&served](int fd) { served.push_back(fd); }, &log, accept->Seams());
  return served;
}

size_t CountContaining(const std::vector<std::string>& lines, const std::string& text) {
  size_t count = 0;
  for (const std::string& line : lines) count += line.find(text) != std::string::npos;
  return count;
}

TEST(AcceptConnectionsTest, TransientFailuresAreRetriedAndLoggedOncePerEpisode) {
  for (int error : {EMFILE, ENFILE, ENOBUFS, ENOMEM}) {
    SCOPED_TRACE(std::strerror(error));
    ScriptedAccept accept({-error, -error, -error, 10, -error, 11});
    std::vector<std::string> lines;
    EXPECT_EQ(RunLoop(&accept, &lines), (std::vector<int>{10, 11}));
    // The pause doubles within an episode and starts small again after a success.
    EXPECT_EQ(accept.pauses, (std::vector<long>{5, 10, 20, 5}));
    EXPECT_EQ(CountContaining(lines, std::strerror(error)), 2u);
    // The loop ends on the first failure that is not transient.
    EXPECT_EQ(CountContaining(lines, "[ERR] plugin: plugin server: Bad file descriptor"), 1u);
  }
}

TEST(AcceptConnectionsTest, TheBackOffGrowsToOneSecondAndStaysThere) {
  ScriptedAccept accept(std::vector<int>(12, -EMFILE));
  std::vector<std::string> lines;
  EXPECT_TRUE(RunLoop(&accept, &lines).empty());
  EXPECT_EQ(accept.pauses,
            (std::vector<long>{5, 10, 20, 40, 80, 160, 320, 640, 1000, 1000, 1000, 1000}));
  EXPECT_EQ(CountContaining(lines, std::strerror(EMFILE)), 1u);
}

TEST(AcceptConnectionsTest, OtherFailuresEndTheLoopAndInterruptionsAreNoFailures) {
  struct Case {
    std::vector<int> script;
    std::vector<int> served;
    const char* logged;
  };
  const Case cases[] = {
      {{-EINTR, 3, -ECONNABORTED, 4}, {3, 4}, "Bad file descriptor"},
      {{5, -EINVAL, 6}, {5}, "Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    ScriptedAccept accept(c.script);
    std::vector<std::string> lines;
    EXPECT_EQ(RunLoop(&accept, &lines), c.served);
    EXPECT_TRUE(accept.pauses.empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(std::string("[ERR] plugin: plugin server: ") + c.logged),
              std::string::npos)
        << lines[0];
  }
}

}  // namespace
}  // namespace mireval::plugin
