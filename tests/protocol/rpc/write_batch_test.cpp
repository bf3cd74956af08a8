/*
 * Checks how WriteBatch gathers small writes for the stream below, using a stream that keeps one
 * text per Write call, so that the boundaries between writes can be compared as well as the bytes.
 * One test covers batches that succeed, the other a stream that fails and then recovers.
 */
#include "protocol/rpc/write_batch.h"
#include "support/status_matchers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mireval::rpc {
namespace {

// Records each write it receives as one text; fails every write while
// `fail` is set.
class WriteLog : public Conn {
 public:
  Result<size_t> Read(uint8_t*, size_t) override { return Status::EndOfStream(); }
  Status Write(const uint8_t* data, size_t size) override {
    if (fail) return Status::Error("write: broken pipe");
    writes.emplace_back(reinterpret_cast<const char*>(data), size);
    return Status::Ok();
  }
  Status Close() override { return Status::Ok(); }

  std::vector<std::string> writes;
  bool fail = false;
};

Status Put(WriteBatch* batch, const std::string& text) {
  return batch->Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(WriteBatchTest, WritesGoOutTogetherOnFlushInOrder) {
  // Exactly kDirectWrite bytes, the size the cases expect to bypass gathering: head, big and tail
  // reach the log as three writes, while head and body join into one.
  const std::string big(WriteBatch::kDirectWrite, 'x');
  // Table: what is written, then flushed; the writes the stream below sees.
  struct Case {
    const char* name;
    std::vector<std::string> parts;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"small writes are one write", {"head", "body"}, {"headbody"}},
      {"a large write follows what was gathered", {"head", big, "tail"}, {"head", big, "tail"}},
      {"a large write alone goes out at once", {big}, {big}},
      {"nothing gathered, nothing written", {}, {}},
  };
  for (const Case& c : cases) {
    WriteLog log;
    WriteBatch batch(&log);
    for (const std::string& part : c.parts) ASSERT_OK(Put(&batch, part)) << c.name;
    ASSERT_OK(batch.Flush()) << c.name;
    EXPECT_EQ(log.writes, c.seen) << c.name;
  }
}

TEST(WriteBatchTest, AFailedWriteIsReportedAndItsBytesAreDropped) {
  WriteLog log;
  WriteBatch batch(&log);
  ASSERT_OK(Put(&batch, "lost"));
  log.fail = true;
  EXPECT_EQ(batch.Flush().message(), "write: broken pipe");
  ASSERT_OK(Put(&batch, "head"));
  // The small write before this succeeded because it was only gathered; the large one pushes those
  // bytes out first, so it is the call that reports the failure.
  EXPECT_EQ(Put(&batch, std::string(WriteBatch::kDirectWrite, 'x')).message(),
            "write: broken pipe");
  log.fail = false;
  ASSERT_OK(Put(&batch, "next"));
  ASSERT_OK(batch.Flush());
  // Had a failed write kept its bytes, lost or head would go out ahead of next.
  EXPECT_EQ(log.writes, std::vector<std::string>{"next"});
}

}  // namespace
}  // namespace mireval::rpc
