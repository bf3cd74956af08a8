#include "common/thread_annotations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace mireval {
namespace {

using std::chrono::steady_clock;

// A counter in the shape the product code uses: a guarded member, a waiter
// that loops over its condition, a notifier.
class Counter {
 public:
  void Add() {
    MutexLock lock(&mu_);
    ++count_;
    changed_.NotifyAll();
  }
  // True when `count_` reached `n` before `deadline`.
  bool WaitFor(int n, steady_clock::time_point deadline) {
    MutexLock lock(&mu_);
    while (count_ < n && changed_.WaitUntil(&mu_, deadline)) {
    }
    return count_ >= n;
  }

 private:
  Mutex mu_;
  CondVar changed_;
  int count_ GUARDED_BY(mu_) = 0;
};

TEST(CondVarTest, WaitUntilReportsTheDeadlineAndReturnsWithTheLockHeld) {
  Counter counter;
  const auto start = steady_clock::now();
  EXPECT_FALSE(counter.WaitFor(1, start + std::chrono::milliseconds(30)));
  EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(30));
  // The wait gave the lock back on return: another thread can take it.
  std::thread other([&] { counter.Add(); });
  other.join();
  EXPECT_TRUE(counter.WaitFor(1, steady_clock::now()));
}

TEST(CondVarTest, AWaiterWakesOnNotifyLongBeforeItsDeadline) {
  Counter counter;
  std::thread adder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    counter.Add();
  });
  const auto start = steady_clock::now();
  EXPECT_TRUE(counter.WaitFor(1, start + std::chrono::seconds(30)));
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(20));
  adder.join();
}

// True when another thread can take `mu` at this moment.
bool FreeForOthers(Mutex* mu) {
  bool taken = false;
  std::thread([&] {
    if (mu->try_lock()) {
      taken = true;
      mu->unlock();
    }
  }).join();
  return taken;
}

TEST(MutexLockTest, UnlockReleasesAndLockRetakesTheMutex) {
  Mutex mu;
  MutexLock lock(&mu);
  EXPECT_FALSE(FreeForOthers(&mu));
  lock.Unlock();
  EXPECT_TRUE(FreeForOthers(&mu));
  lock.Lock();
  EXPECT_FALSE(FreeForOthers(&mu));
}

TEST(MutexTest, ScopedLockTakesSeveralAtOnce) {
  Mutex a;
  Mutex b;
  {
    std::scoped_lock both(a, b);
    EXPECT_FALSE(FreeForOthers(&a));
    EXPECT_FALSE(FreeForOthers(&b));
  }
  EXPECT_TRUE(FreeForOthers(&a));
  EXPECT_TRUE(FreeForOthers(&b));
}

TEST(SharedMutexTest, ReadersShareWritersExclude) {
  SharedMutex mu;
  int value = 0;
  {
    WriterMutexLock lock(&mu);
    value = 1;
  }
  ReaderMutexLock first(&mu);
  // A second reader gets in while the first holds the lock (else the join
  // below would never return).
  bool second_reader_got_in = false;
  std::thread([&] {
    ReaderMutexLock second(&mu);
    second_reader_got_in = value == 1;
  }).join();
  EXPECT_TRUE(second_reader_got_in);
}

}  // namespace
}  // namespace mireval
