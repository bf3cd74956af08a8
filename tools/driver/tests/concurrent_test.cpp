#include "driver/concurrent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace mireval::driver {
namespace {

TEST(ForEachConcurrentlyTest, EveryIndexOnceAndNeverMoreAtOnceThanAllowed) {
  struct Case {
    size_t count;
    int parallelism;
    int expected_peak;  // how many calls overlap when each one lingers
  };
  const Case cases[] = {
      {0, 10, 0},    // nothing to do
      {1, 10, 1},    // fewer items than threads
      {25, 10, 10},  // more items than threads: a full set of them at once
      {6, 1, 1},     // one at a time
      {3, 0, 1},     // a parallelism below one still makes progress
  };
  for (const Case& c : cases) {
    std::mutex mu;
    std::condition_variable arrived;
    std::vector<int> calls(c.count, 0);
    int inside = 0, peak = 0;
    ForEachConcurrently(c.count, c.parallelism, [&](size_t i) {
      std::unique_lock<std::mutex> lock(mu);
      ++calls.at(i);
      peak = std::max(peak, ++inside);
      arrived.notify_all();
      // Once a full set of calls was inside together, nobody waits any more;
      // an implementation that runs fewer at once ends the wait by time.
      arrived.wait_for(lock, std::chrono::seconds(5), [&] { return peak >= c.expected_peak; });
      --inside;
    });
    EXPECT_EQ(calls, std::vector<int>(c.count, 1)) << c.count << " items";
    EXPECT_EQ(peak, c.expected_peak) << c.count << " items, parallelism " << c.parallelism;
  }
}

}  // namespace
}  // namespace mireval::driver
