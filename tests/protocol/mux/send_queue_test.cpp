// The send queue alone: who writes the frames queued while a sender writes
// its own, and what a failed write does to whom.

#include "protocol/mux/send_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/status_matchers.h"

namespace mireval::mux {
namespace {

using namespace std::chrono_literals;

constexpr size_t kFollowers = 3;

// Frames are told apart by their payload size: the leader's is 1, its
// followers' 2, 3 and 4. The leader's write waits until every follower's
// frame is queued, so they are all there when that write returns.
class SendQueueTest : public ::testing::Test {
 protected:
  struct Write {
    size_t frame;
    std::thread::id thread;
  };

  // `failing_frame`: the frame whose write fails (0: none).
  explicit SendQueueTest(size_t failing_frame = 0)
      : queue_(64, [this, failing_frame](const SendQueue::Item& item) {
          if (item.size == 1) {
            leader_writes_.set_value();
            followers_queued_.get_future().wait();
          }
          Record(item.size);
          return item.size == failing_frame ? Status::Error("write: Broken pipe") : Status::Ok();
        }) {}

  void Record(size_t frame) {
    MutexLock lock(&mu_);
    writes_.push_back({frame, std::this_thread::get_id()});
  }
  std::vector<Write> Writes() {
    MutexLock lock(&mu_);
    return writes_;
  }

  Status Send(size_t frame, bool may_lead_on, Status* write_failure) {
    const uint8_t header[kHeaderSize] = {};
    const std::string payload(frame, 'x');
    return queue_.PushAndWait(header, reinterpret_cast<const uint8_t*>(payload.data()), frame,
                              Clock::now() + 10s, may_lead_on, write_failure);
  }

  // The leader sends; once it writes, the followers send. Returns the
  // followers' results; `leader_result` and `leader_failure` are the
  // leader's. Frames the leader leaves queued are written by this thread,
  // in the writer thread's place.
  std::vector<Status> SendAll(bool may_lead_on, Status* leader_result, Status* leader_failure,
                              std::thread::id* leader) {
    auto first = std::async(std::launch::async, [&] {
      *leader = std::this_thread::get_id();
      return Send(1, may_lead_on, leader_failure);
    });
    leader_writes_.get_future().wait();
    std::vector<std::future<Status>> rest;
    for (size_t frame = 2; frame <= kFollowers + 1; ++frame) {
      rest.push_back(std::async(std::launch::async, [this, frame] {
        Status ignored;
        return Send(frame, true, &ignored);
      }));
      // Queued one after another, so their order is known.
      while (queue_.queued() < frame - 1) std::this_thread::yield();
    }
    followers_queued_.set_value();
    *leader_result = first.get();
    SendQueue::Item item;
    while (Writes().size() < kFollowers + 1 && queue_.Take(&item)) {
      Record(item.size);
      queue_.Finish(item, Status::Ok());
    }
    std::vector<Status> results;
    for (auto& f : rest) results.push_back(f.get());
    return results;
  }

  Mutex mu_;
  std::vector<Write> writes_ GUARDED_BY(mu_);
  std::promise<void> leader_writes_;
  std::promise<void> followers_queued_;
  SendQueue queue_;
};

TEST_F(SendQueueTest, ASenderThatWroteItsFrameWritesOnTheFramesQueuedBehindIt) {
  Status leader_result, leader_failure;
  std::thread::id leader;
  for (const Status& s : SendAll(true, &leader_result, &leader_failure, &leader)) EXPECT_OK(s);
  EXPECT_OK(leader_result);
  EXPECT_OK(leader_failure);
  const std::vector<Write> writes = Writes();
  ASSERT_EQ(writes.size(), kFollowers + 1);
  for (size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(writes[i].frame, i + 1);    // in the order they were queued
    EXPECT_EQ(writes[i].thread, leader);  // no hand-off to the writer thread
  }
  EXPECT_EQ(queue_.queued(), 0u);
}

TEST_F(SendQueueTest, ASenderThatMayNotLeadOnLeavesTheQueuedFramesToTheWriter) {
  Status leader_result, leader_failure;
  std::thread::id leader;
  for (const Status& s : SendAll(false, &leader_result, &leader_failure, &leader)) EXPECT_OK(s);
  EXPECT_OK(leader_result);
  const std::vector<Write> writes = Writes();
  ASSERT_EQ(writes.size(), kFollowers + 1);
  EXPECT_EQ(writes[0].thread, leader);
  for (size_t i = 1; i < writes.size(); ++i) {
    SCOPED_TRACE(writes[i].frame);
    EXPECT_EQ(writes[i].thread, std::this_thread::get_id());
  }
}

class FailingFollowerTest : public SendQueueTest {
 protected:
  FailingFollowerTest() : SendQueueTest(/*failing_frame=*/3) {}
};

TEST_F(FailingFollowerTest, AFollowersFailedWriteIsItsResultAndEndsTheLeadersLeading) {
  Status leader_result, leader_failure;
  std::thread::id leader;
  std::vector<Status> results = SendAll(true, &leader_result, &leader_failure, &leader);
  // Its own frame went out; the failure it met writing for another is the
  // session's end, which the caller learns.
  EXPECT_OK(leader_result);
  EXPECT_EQ(leader_failure.message(), "write: Broken pipe");
  // Frames are written in order: 2 went out, 3 failed, 4 was left to the
  // writer.
  ASSERT_EQ(results.size(), kFollowers);
  EXPECT_OK(results[0]);
  EXPECT_EQ(results[1].message(), "write: Broken pipe");
  EXPECT_OK(results[2]);
  const std::vector<Write> writes = Writes();
  ASSERT_EQ(writes.size(), kFollowers + 1);
  EXPECT_EQ(writes[2].thread, leader);
  EXPECT_EQ(writes[3].thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace mireval::mux
