/*
 * Runs short timed operations and checks that each is reported at every interval while it lasts
 * and no longer. Progress calls the sink from a thread of its own, so the callback and the
 * counting helpers share one mutex around the collected lines. The Progress object lives in the
 * test body and is gone before the fixture's members that its callback uses.
 */
#include "driver/progress.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace mireval::driver {
namespace {

class ProgressTest : public ::testing::Test {
 protected:
  size_t CountOf(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    for (const std::string& l : lines_) n += l == line;
    return n;
  }
  size_t Total() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_.size();
  }
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(line);
    };
  }

  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(ProgressTest, EveryRunningOperationIsReportedEachIntervalUntilItEnds) {
  Progress progress(std::chrono::milliseconds(100), Sink());
  // Begun a moment apart, as concurrent applies are: both must be reported.
  progress.Begin("mireval_instance.a", "creating");
  progress.Begin("mireval_instance.b", "destroying");
  // About three intervals of 100 ms pass, but only two reports are required, which leaves room for
  // a slow machine. The elapsed time stays at 0s because less than a second has gone by.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_GE(progress.End("mireval_instance.a"), 0);
  progress.End("mireval_instance.b");
  EXPECT_GE(CountOf("mireval_instance.a: Still creating... [0s elapsed]\n"), 2u);
  EXPECT_GE(CountOf("mireval_instance.b: Still destroying... [0s elapsed]\n"), 2u);

  size_t after_end = Total();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(Total(), after_end) << "ended operations must not be reported";
  EXPECT_EQ(progress.End("never-begun"), 0);
}

TEST_F(ProgressTest, QuickOperationsAreNeverReported) {
  {
    Progress progress(std::chrono::milliseconds(200), Sink());
    progress.Begin("x", "creating");
    progress.End("x");
  }  // the reporter stops with the object
  EXPECT_EQ(Total(), 0u);
}

}  // namespace
}  // namespace mireval::driver
