/*
 * Checks that a Status survives the trip into an error record and back, with success represented
 * by a null record.
 */
#include "protocol/rpc/basic_error.h"

#include <gtest/gtest.h>

namespace mireval::rpc {
namespace {

TEST(BasicErrorTest, ConvertsBothWays) {
  struct Case {
    Status status;
    bool present;
  };
  const Case cases[] = {
      {Status::Ok(), false},
      {Status::Error("instance i-1: HTTP 500"), true},
      {Status::Error(""), true},  // an error without text is still an error
      {Status::Error("line one\nline two %s"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status.message());
    std::unique_ptr<BasicError> record = ToBasicError(c.status);
    // Presence depends on the status being an error, not on its text being non-empty.
    ASSERT_EQ(record != nullptr, c.present);
    if (record != nullptr) {
      EXPECT_EQ(record->Message, c.status.message());
    }
    // For success this passes null, which must convert back to an OK status.
    Status back = FromBasicError(record.get());
    EXPECT_EQ(back.ok(), c.status.ok());
    EXPECT_EQ(back.message(), c.status.message());
  }
}

}  // namespace
}  // namespace mireval::rpc
