#include "common/thread.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "common/thread_group.h"
#include "common/threads_refused.h"
#include "support/status_matchers.h"

namespace mireval {
namespace {

TEST(StartThreadTest, RunsTheBodyOnAJoinableThread) {
  std::thread thread;
  std::thread::id ran_on;
  ASSERT_OK(StartThread(&thread, [&ran_on] { ran_on = std::this_thread::get_id(); }));
  ASSERT_TRUE(thread.joinable());
  std::thread::id started = thread.get_id();
  thread.join();
  EXPECT_EQ(ran_on, started);
  EXPECT_NE(ran_on, std::this_thread::get_id());

  std::promise<void> ran;
  std::future<void> detached_ran = ran.get_future();
  ASSERT_OK(StartDetachedThread([&ran] { ran.set_value(); }));
  detached_ran.wait();
}

// A refused thread is an error value: the process goes on, nothing runs,
// and what the body held is released.
TEST(StartThreadTest, ARefusedThreadIsAnErrorAndDropsTheBody) {
  auto held = std::make_shared<int>(0);
  bool ran = false;
  Status joinable, detached, grouped;
  std::thread thread;
  ThreadGroup group;
  {
    testing::ThreadsRefused refused;
    joinable = StartThread(&thread, [held, &ran] { ran = true; });
    detached = StartDetachedThread([held, &ran] { ran = true; });
    grouped = group.Start([held, &ran] { ran = true; });
  }
  for (const Status* s : {&joinable, &detached, &grouped}) {
    EXPECT_EQ(s->code(), Status::Code::kError);
    EXPECT_EQ(s->message().rfind("cannot start a thread: ", 0), 0u) << s->message();
    EXPECT_GT(s->message().size(), std::string("cannot start a thread: ").size());
  }
  EXPECT_FALSE(thread.joinable());
  EXPECT_EQ(group.running(), 0u);
  group.Wait();  // returns: the refused thread is not waited for
  EXPECT_FALSE(ran);
  EXPECT_EQ(held.use_count(), 1);

  // Threads start again once the system has them.
  ASSERT_OK(StartThread(&thread, [held, &ran] { ran = true; }));
  thread.join();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace mireval
