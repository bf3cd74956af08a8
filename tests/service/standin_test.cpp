// The service stand-in itself, as the tests and the demo rely on it.

#include "standin.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace mireval::standin {
namespace {

// Waits up to `limit` for `child` to end; kills it when it does not.
// Returns its exit status, or -1 when it had to be killed.
int WaitOrKill(pid_t child, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A stop that comes right after the start, before the server's loop had a
// chance to run, still stops it; the loop used to go on accepting and the
// stop waited for it for ever. Run in a child so a hang fails the test.
TEST(StandinTest, StopsRightAfterStarting) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < 20; ++i) {
      ServiceStandin standin;
      if (!standin.Start().ok()) _exit(2);
      standin.Stop();
    }
    _exit(0);
  }
  EXPECT_EQ(WaitOrKill(child, std::chrono::seconds(60)), 0);
}

}  // namespace
}  // namespace mireval::standin
