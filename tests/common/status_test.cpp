/*
 * Pins down the contract of Status and Result. A status is a code plus a text, and both count in
 * equality; success is decided by the code alone. A Result is built from either a value or a
 * failed status, and the last test covers the forbidden mix, an ok status with no value.
 */
#include "common/status.h"

#include <gtest/gtest.h>

#include <string>

namespace mireval {
namespace {

TEST(StatusTest, EachMakerSetsItsCodeAndKeepsTheText) {
  using Code = Status::Code;
  struct Case {
    Status status;
    Code code;
    std::string message;
  };
  // Covers the defaults too: a default-made status is ok, and EndOfStream without an argument
  // carries "EOF". An error with empty text is still an error.
  const Case cases[] = {
      {Status::Ok(), Code::kOk, ""},
      {Status(), Code::kOk, ""},
      {Status::Error("boom"), Code::kError, "boom"},
      {Status::Error(""), Code::kError, ""},
      {Status::EndOfStream(), Code::kEndOfStream, "EOF"},
      {Status::EndOfStream("stream ended"), Code::kEndOfStream, "stream ended"},
      {Status::ConnectionReset("read: Connection reset by peer"), Code::kConnectionReset,
       "read: Connection reset by peer"},
      {Status::InContext("Error reading level state: bad"), Code::kInContext,
       "Error reading level state: bad"},
      {Status::Internal("internal: broken"), Code::kInternal, "internal: broken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.status.code(), c.code);
    EXPECT_EQ(c.status.message(), c.message);
    EXPECT_EQ(c.status.ok(), c.code == Code::kOk);
    EXPECT_EQ(c.status.end_of_stream(), c.code == Code::kEndOfStream);
  }
}

TEST(StatusTest, EqualOnlyWithTheSameCodeAndText) {
  EXPECT_EQ(Status::Error("x"), Status::Error("x"));
  EXPECT_NE(Status::Error("x"), Status::Error("y"));
  // Same text, different code: callers can tell a real end of stream from an error that merely
  // reads "EOF".
  EXPECT_NE(Status::Error("EOF"), Status::EndOfStream("EOF"));
  EXPECT_NE(Status::Error("x"), Status::InContext("x"));
  EXPECT_NE(Status::Error(""), Status::Ok());
}

TEST(ResultTest, HoldsAValueOrTheErrorThatPreventedIt) {
  Result<std::string> value = std::string("v");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "v");
  EXPECT_TRUE(value.status().ok());

  Result<std::string> failed = Status::ConnectionReset("gone");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.status(), Status::ConnectionReset("gone"));
}

// Success without a value is a broken contract, never a success the caller
// could take: debug builds stop; release builds report an internal error.
TEST(ResultDeathTest, AnOkStatusWithoutAValueIsAnInternalError) {
  // This style runs the test binary afresh for the child instead of going on from a bare fork,
  // which is unreliable once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With NDEBUG unset the block must die printing "ok status"; with it set the block simply runs,
  // and its inner checks do the testing.
  EXPECT_DEBUG_DEATH(
      {
        Result<int> r = Status::Ok();
        EXPECT_FALSE(r.ok());
        EXPECT_FALSE(r.status().ok());
        EXPECT_EQ(r.status().code(), Status::Code::kInternal);
        EXPECT_EQ(r.status().message(), "internal: ok status without value");
      },
      "ok status");
}

}  // namespace
}  // namespace mireval
