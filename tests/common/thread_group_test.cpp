/*
 * Drives ThreadGroup from outside, without looking at its threads. Bodies held back on a shared
 * future show that running() counts started threads and that Wait() drains them, and a loop of
 * short-lived threads compares memory mappings to show that finished ones give their stacks back.
 */
#include "common/thread_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "common/process_counts.h"
#include "support/status_matchers.h"

namespace mireval {
namespace {

TEST(ThreadGroupTest, WaitReturnsOnceEveryBodyRanAndNoneIsLeftRunning) {
  std::atomic<int> ran{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ThreadGroup group;
  for (int i = 0; i < 20; ++i) {
    // The future is captured by copy, so each thread waits on its own shared_future object; the
    // other locals are captured by reference.
    ASSERT_OK(group.Start([&, released] {
      released.wait();
      ++ran;
    }));
  }
  // No body can pass the wait before release.set_value(), so 20 is exact here, not a lucky
  // reading.
  EXPECT_EQ(group.running(), 20u);
  release.set_value();
  group.Wait();
  EXPECT_EQ(ran.load(), 20);
  EXPECT_EQ(group.running(), 0u);
  // The group takes new threads after a wait.
  ASSERT_OK(group.Start([&] { ++ran; }));
  group.Wait();
  EXPECT_EQ(ran.load(), 21);
}

TEST(ThreadGroupTest, FinishedThreadsAreReleasedWithoutAWait) {
  ThreadGroup group;
  auto run_one = [&] {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    ASSERT_OK(group.Start([&done] { done.set_value(); }));
    finished.wait();
    while (group.running() > 0) std::this_thread::yield();
  };
  // Warm up first, so that mappings the process keeps after its first threads are already in the
  // baseline.
  for (int i = 0; i < 10; ++i) run_one();
  size_t before = testing::MappingCount();
  for (int i = 0; i < 300; ++i) run_one();
  // A finished thread kept unjoined holds its stack and guard: 600 here.
  EXPECT_LT(testing::MappingCount(), before + 100);
}

}  // namespace
}  // namespace mireval
