// The connection reader's read without waiting: input already there is taken
// without a wait for readability first, and a connection whose input never
// waits pays for few failed tries.

#include "protocol/mux/fd_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "protocol/mux/raw_peer.h"

namespace mireval::mux {
namespace {

class BufferedReaderTest : public testing::SocketPairTest {
 protected:
  void Send(const std::string& bytes) {
    ASSERT_EQ(::write(far_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string Take(BufferedReader* reader, size_t size) {
    std::string out(size, '\0');
    EXPECT_TRUE(reader->ReadFull(reinterpret_cast<uint8_t*>(out.data()), size).ok());
    return out;
  }
};

// A request that came while the previous one was handled (a short read, not
// a full buffer) is read at once: the caller needs no poll first.
TEST_F(BufferedReaderTest, InputAlreadyWaitingAfterAShortReadIsTakenWithoutWaiting) {
  BufferedReader reader(near_);
  Send("first");
  EXPECT_EQ(Take(&reader, 5), "first");
  Send("second");
  ASSERT_TRUE(reader.FillWithoutWaiting());
  EXPECT_EQ(reader.buffered(), 6u);
  EXPECT_EQ(Take(&reader, 6), "second");
  EXPECT_EQ(reader.failed_tries(), 0u);
}

// With nothing waiting, misses space the tries out (1, 2, 4 ... calls
// skipped); a try that finds bytes makes the next call try, and halves the
// spacing the next miss brings.
TEST_F(BufferedReaderTest, TriesThatFindNothingBackOffAndHitsBringThemBack) {
  BufferedReader reader(near_);
  struct Step {
    int calls;              // calls with nothing waiting
    uint64_t failed_tries;  // total after them
  };
  // Try, skip 1, try, skip 2, try, skip 4, try: 11 calls, 4 failed tries.
  for (const Step& step : {Step{1, 1}, Step{2, 2}, Step{3, 3}, Step{5, 4}}) {
    for (int i = 0; i < step.calls; ++i) EXPECT_FALSE(reader.FillWithoutWaiting());
    EXPECT_EQ(reader.failed_tries(), step.failed_tries) << "after " << step.calls << " calls";
  }
  // Now 8 calls skip: bytes that come meanwhile are left for the wait.
  auto skips_then_takes = [&](int skipped, const std::string& bytes) {
    Send(bytes);
    for (int i = 0; i < skipped; ++i) EXPECT_FALSE(reader.FillWithoutWaiting()) << i;
    EXPECT_TRUE(reader.FillWithoutWaiting());
    EXPECT_EQ(Take(&reader, bytes.size()), bytes);
  };
  skips_then_takes(8, "late");                // spacing 8 -> 4
  skips_then_takes(0, "next");                // a hit: the next call tries at once; 4 -> 2
  EXPECT_FALSE(reader.FillWithoutWaiting());  // a miss: spacing 2 -> 4
  skips_then_takes(4, "after");
  EXPECT_EQ(reader.failed_tries(), 5u);
}

// The bound: a connection whose input never waits costs at most one failed
// read per kMaxSkippedTries + 1 calls once the spacing has grown.
TEST_F(BufferedReaderTest, FailedTriesStayBoundedWhenInputNeverWaits) {
  BufferedReader reader(near_);
  constexpr int kCalls = 10000;
  for (int i = 0; i < kCalls; ++i) EXPECT_FALSE(reader.FillWithoutWaiting());
  const uint64_t ramp = 7;  // the misses before the spacing reaches its maximum
  EXPECT_LE(reader.failed_tries(), ramp + kCalls / (BufferedReader::kMaxSkippedTries + 1));
  EXPECT_GE(reader.failed_tries(), kCalls / (BufferedReader::kMaxSkippedTries + 1));
}

// After a read that filled the whole buffer, more is probably waiting: it is
// tried even while misses space the tries out.
TEST_F(BufferedReaderTest, AFullBufferTriesAtOnce) {
  BufferedReader reader(near_);
  EXPECT_FALSE(reader.FillWithoutWaiting());  // a miss: the next call would skip
  std::string bulk(kReadBufferSize + 100, 'x');
  Send(bulk);
  EXPECT_EQ(Take(&reader, 10), std::string(10, 'x'));  // fills the whole buffer
  EXPECT_EQ(Take(&reader, kReadBufferSize - 10), std::string(kReadBufferSize - 10, 'x'));
  ASSERT_TRUE(reader.FillWithoutWaiting());
  EXPECT_EQ(reader.buffered(), 100u);
}

// A try that meets the end or an error reports it through the next read as
// a read would have: a socket tells its error (a peer's reset) only once.
TEST_F(BufferedReaderTest, AnEndOrErrorMetByATryIsWhatTheNextReadReports) {
  struct Case {
    const char* name;
    bool unread_at_close;  // the far end closes with our bytes unread: a reset
    Status::Code code;
    const char* message;
  };
  const Case cases[] = {
      {"a reset", true, Status::Code::kConnectionReset, "read: Connection reset by peer"},
      {"an end", false, Status::Code::kEndOfStream, "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [near, far] = testing::SocketPair();
    ASSERT_GE(near, 0);
    if (c.unread_at_close) {
      ASSERT_EQ(::write(near, "x", 1), 1);
    }
    ::close(far);
    BufferedReader reader(near);
    EXPECT_TRUE(reader.FillWithoutWaiting());  // no wait needed: the next read tells
    EXPECT_EQ(reader.buffered(), 0u);
    uint8_t out[1];
    Status s = reader.ReadFull(out, 1);
    EXPECT_EQ(s.code(), c.code);
    EXPECT_EQ(s.message(), c.message);
    ::close(near);
  }
}

// A pipe is never tried (recv does not apply to it); its reads still work.
TEST(BufferedReaderPipeTest, NotASocketIsNeverTried) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  BufferedReader reader(fds[0]);
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  EXPECT_FALSE(reader.FillWithoutWaiting());  // learns it is no socket
  EXPECT_FALSE(reader.FillWithoutWaiting());
  EXPECT_EQ(reader.failed_tries(), 0u);
  uint8_t out[3];
  ASSERT_TRUE(reader.ReadFull(out, 3).ok());
  EXPECT_EQ(std::memcmp(out, "abc", 3), 0);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace mireval::mux
