#include "protocol/rpc/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace mireval::rpc {
namespace {

using namespace std::chrono_literals;

// Counts tasks that started and holds them until Open; tasks wait at most
// 10 s, so a pool that serialises tasks fails the test instead of hanging it.
class Barrier {
 public:
  void Arrive() {
    std::unique_lock<std::mutex> lock(mu_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait_for(lock, 10s, [this] { return open_; });
  }
  bool WaitForArrivals(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return arrived_ >= n; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool open_ = false;
};

// Waits (bounded) until `done` holds; for counts the pool's threads change
// after their task returned.
template <typename F>
bool Eventually(F done) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(1ms)) {
    if (done()) return true;
  }
  return done();
}

TEST(WorkerPoolTest, TasksRunConcurrentlyBeyondTheIdleLimit) {
  constexpr int kTasks = 20;  // more than the pool keeps idle
  WorkerPool pool(2, 10s);
  Barrier barrier;
  for (int i = 0; i < kTasks; ++i) {
    WorkerPool::Task task = [&barrier] { barrier.Arrive(); };
    ASSERT_TRUE(pool.Run(task));
  }
  // Every task started while none has returned: each has a thread of its own.
  EXPECT_TRUE(barrier.WaitForArrivals(kTasks));
  EXPECT_EQ(pool.threads(), static_cast<size_t>(kTasks));
  barrier.Open();
  // Only two stay behind waiting for work; the rest end.
  EXPECT_TRUE(Eventually([&] { return pool.threads() == 2 && pool.idle() == 2; }))
      << pool.threads() << " threads, " << pool.idle() << " idle";
}

TEST(WorkerPoolTest, ThreadsOfFinishedTasksAreReused) {
  WorkerPool pool(4, 10s);
  std::mutex mu;
  std::set<std::thread::id> ids;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(Eventually([&] { return pool.idle() == pool.threads(); }));
    WorkerPool::Task task = [&] {
      std::lock_guard<std::mutex> lock(mu);
      ids.insert(std::this_thread::get_id());
    };
    ASSERT_TRUE(pool.Run(task));
  }
  ASSERT_TRUE(Eventually([&] { return pool.idle() == 1; }));
  // One task at a time: the first thread runs them all.
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(WorkerPoolTest, IdleThreadsEndAfterTheIdleTime) {
  WorkerPool pool(4, 20ms);
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i) {
    WorkerPool::Task task = [&] { ++ran; };
    ASSERT_TRUE(pool.Run(task));
  }
  EXPECT_TRUE(Eventually([&] { return ran == 3 && pool.threads() == 0; }));
  EXPECT_EQ(pool.idle(), 0u);
}

TEST(WorkerPoolTest, DrainWaitsForRunningTasksAndRefusesNewOnes) {
  WorkerPool pool(4, 10s);
  Barrier barrier;
  std::atomic<bool> finished{false};
  WorkerPool::Task slow = [&] {
    barrier.Arrive();
    finished = true;
  };
  ASSERT_TRUE(pool.Run(slow));
  ASSERT_TRUE(barrier.WaitForArrivals(1));
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    barrier.Open();
  });
  pool.Drain();
  EXPECT_TRUE(finished);
  EXPECT_EQ(pool.threads(), 0u);
  // A refused task stays with the caller, who may still run it.
  bool ran = false;
  WorkerPool::Task late = [&ran] { ran = true; };
  EXPECT_FALSE(pool.Run(late));
  ASSERT_TRUE(late != nullptr);
  late();
  EXPECT_TRUE(ran);
  opener.join();
}

}  // namespace
}  // namespace mireval::rpc
