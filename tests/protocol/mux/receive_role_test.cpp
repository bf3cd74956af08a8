// The receive role alone: who may read a connection, and when the
// background receiver steps in.

#include "protocol/mux/receive_role.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "protocol/mux/raw_peer.h"
#include "protocol/mux/session_core.h"
#include "support/status_matchers.h"

namespace mireval::mux::internal {
namespace {

using namespace std::chrono_literals;

class ReceiveRoleTest : public testing::SocketPairTest {
 protected:
  // Runs `f` on a thread of its own and returns its result.
  template <typename F>
  static auto OnOtherThread(F f) {
    return std::async(std::launch::async, f);
  }
};

TEST_F(ReceiveRoleTest, OneHolderAtATimeTheOthersWait) {
  ReceiveRole role(near_, 10ms);
  Notifier mine, theirs;
  ASSERT_TRUE(role.TakeOrRegister(&mine));
  EXPECT_TRUE(role.HeldByThisThread());
  EXPECT_FALSE(role.HasWaiters());

  EXPECT_FALSE(OnOtherThread([&] {
                 bool took = role.TakeOrRegister(&theirs);
                 EXPECT_FALSE(role.HeldByThisThread());
                 return took;
               }).get());
  EXPECT_TRUE(role.HasWaiters());

  // Giving the role back with input already buffered wakes a waiter.
  auto woken = OnOtherThread([&] {
    theirs.Wait(Clock::now() + 10s);
    return role.TakeOrRegister(nullptr);
  });
  role.Release(/*wake_a_waiter=*/true);
  EXPECT_FALSE(role.HeldByThisThread());
  ASSERT_EQ(woken.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(woken.get());  // and it could take the role
  role.Unregister(&theirs);
  EXPECT_FALSE(role.HasWaiters());
}

TEST_F(ReceiveRoleTest, GivingTheRoleBackWakesTheSuccessorOrTheNewestWaiter) {
  Notifier first, second, gone;
  struct Case {
    const char* name;
    bool wake_a_waiter;
    const Notifier* successor;
    bool first_woken, second_woken;
  };
  const Case cases[] = {
      {"nobody", false, nullptr, false, false},
      {"the newest waiter", true, nullptr, false, true},
      {"the successor, not the first", false, &second, false, true},
      {"the successor even with input buffered", true, &second, false, true},
      {"a successor no longer waiting: the newest", true, &gone, false, true},
      {"a successor no longer waiting, nothing buffered: nobody", false, &gone, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiveRole role(near_, 10ms);
    ASSERT_TRUE(role.TakeOrRegister(nullptr));
    role.Register(&first);
    role.Register(&second);
    role.Release(c.wake_a_waiter, c.successor);
    EXPECT_EQ(first.TakePending(), c.first_woken);
    EXPECT_EQ(second.TakePending(), c.second_woken);
    EXPECT_FALSE(gone.TakePending());
  }
}

TEST_F(ReceiveRoleTest, TheHolderWaitsForInputItsDeadlineOrAnInterrupt) {
  ReceiveRole role(near_, 10ms);
  Notifier mine, other;
  ASSERT_TRUE(role.TakeOrRegister(&mine));

  // Nothing to read: the deadline ends the wait.
  Result<bool> readable = role.WaitReadable(Clock::now() + 30ms);
  ASSERT_OK(readable);
  EXPECT_FALSE(*readable);

  // An interrupt meant for another thread's Notifier does not end it...
  auto stray = OnOtherThread([&] {
    std::this_thread::sleep_for(20ms);
    role.Interrupt(&other);
  });
  const Clock::time_point start = Clock::now();
  readable = role.WaitReadable(Clock::now() + 200ms);
  stray.get();
  ASSERT_OK(readable);
  EXPECT_FALSE(*readable);
  EXPECT_GE(Clock::now() - start, 190ms);

  // ...one for the holder's does, long before its deadline.
  auto interrupt = OnOtherThread([&] {
    std::this_thread::sleep_for(20ms);
    role.Interrupt(&mine);
  });
  readable = role.WaitReadable(Clock::now() + 60s);
  interrupt.get();
  ASSERT_OK(readable);
  EXPECT_FALSE(*readable);

  // Input ends the wait at once.
  ASSERT_EQ(::write(far_, "x", 1), 1);
  readable = role.WaitReadable(std::nullopt);
  ASSERT_OK(readable);
  EXPECT_TRUE(*readable);
  role.Release(false);
}

TEST_F(ReceiveRoleTest, TheBackgroundReceiverCoversOnlyWhileNobodyReads) {
  ReceiveRole role(near_, 10ms);
  // At the start it takes the role at once.
  ASSERT_TRUE(role.AwaitBackgroundTurn());
  role.Release(false);

  // While a thread holds the role, it waits however long that takes.
  Notifier mine;
  ASSERT_TRUE(role.TakeOrRegister(&mine));
  std::atomic<bool> took{false};
  auto background = OnOtherThread([&] {
    bool turn = role.AwaitBackgroundTurn();
    took = true;
    if (turn) role.Release(false);
    return turn;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(took);
  // Given back and left free, it is taken over.
  role.Release(false);
  ASSERT_EQ(background.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(background.get());
}

// Times the thread `tid` of this process went to sleep by itself so far.
long SleepsOf(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  const std::string key = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

TEST_F(ReceiveRoleTest, ABusyExchangeDoesNotWakeTheBackgroundReceiverAtEveryRelease) {
  ReceiveRole role(near_, 60s);  // no takeover can come due during the test
  ASSERT_TRUE(role.AwaitBackgroundTurn());
  role.Release(false);
  Notifier mine;
  ASSERT_TRUE(role.TakeOrRegister(&mine));
  std::promise<pid_t> background_tid;
  auto background = OnOtherThread([&] {
    background_tid.set_value(gettid());
    return role.AwaitBackgroundTurn();
  });
  const pid_t tid = background_tid.get_future().get();
  std::this_thread::sleep_for(50ms);  // asleep in its wait by now
  const long before = SleepsOf(tid);
  ASSERT_GE(before, 0);
  // A sequential exchange: the reader gives the role back after each frame,
  // takes it again at once and holds it while the next one is on its way.
  for (int i = 0; i < 200; ++i) {
    role.Release(false);
    ASSERT_TRUE(role.TakeOrRegister(&mine));
    std::this_thread::sleep_for(200us);
  }
  EXPECT_LE(SleepsOf(tid) - before, 2);
  role.Release(false);
  role.Close();
  ASSERT_EQ(background.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(background.get());
}

TEST_F(ReceiveRoleTest, CloseEndsTheBackgroundReceiverAndWaitsForTheHolder) {
  ReceiveRole role(near_, 10ms);
  ASSERT_TRUE(role.AwaitBackgroundTurn());
  role.Release(false);
  Notifier mine;
  ASSERT_TRUE(role.TakeOrRegister(&mine));

  auto background = OnOtherThread([&] { return role.AwaitBackgroundTurn(); });
  std::atomic<bool> closed{false};
  auto closer = OnOtherThread([&] {
    role.Close();
    closed = true;
  });
  // The holder's wait ends (it is interrupted), and Close waits for it.
  Result<bool> readable = role.WaitReadable(Clock::now() + 60s);
  ASSERT_OK(readable);
  EXPECT_FALSE(*readable);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(closed);
  role.Release(false);
  ASSERT_EQ(closer.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(background.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(background.get());
  // Nobody takes a closed role; a waiter is still registered.
  EXPECT_FALSE(role.TakeOrRegister(&mine));
  EXPECT_TRUE(role.HasWaiters());
}

}  // namespace
}  // namespace mireval::mux::internal

namespace mireval::mux::internal {
namespace {

// A session's own wait, without its threads: a waiter whose wake-up came
// after it last looked must look again at once, not wait for the connection.
TEST(SessionAwaitTest, AWakeUpThatCameBeforeTheWaitEndsItAtOnce) {
  auto [a, b] = testing::SocketPair();
  ASSERT_GE(a, 0);
  SessionOptions options;
  options.enable_keep_alive = false;
  SessionCore core(a, Role::kServer, nullptr, options);
  Notifier wake;
  wake.Notify();  // e.g. its bytes were buffered by the thread reading before
  auto waited = std::async(std::launch::async,
                           [&] { core.Await(&wake, Clock::now() + std::chrono::seconds(20)); });
  EXPECT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  waited.wait();
  core.Shutdown(Status::Ok());
  ::close(a);
  ::close(b);
}

}  // namespace
}  // namespace mireval::mux::internal
