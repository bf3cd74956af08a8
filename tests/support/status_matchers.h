#ifndef MIREVAL_TESTS_SUPPORT_STATUS_MATCHERS_H_
#define MIREVAL_TESTS_SUPPORT_STATUS_MATCHERS_H_

// Checks of a Status or a Result<T> that print the error's text on failure:
//   ASSERT_OK(stream->Close());
//   EXPECT_OK(client.Read(&out)) << "while reading " << name;
//   EXPECT_THAT(outcomes, Each(IsOk()));

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/status.h"

namespace mireval::support {

inline const Status& StatusOf(const Status& status) { return status; }
template <typename T>
const Status& StatusOf(const Result<T>& result) {
  return result.status();
}

// Matches an ok Status and a Result that holds a value.
MATCHER(IsOk, "is ok") {
  if (arg.ok()) return true;
  *result_listener << "failed with \"" << ::mireval::support::StatusOf(arg).message() << "\"";
  return false;
}

}  // namespace mireval::support

#define ASSERT_OK(expr) ASSERT_THAT((expr), ::mireval::support::IsOk())
#define EXPECT_OK(expr) EXPECT_THAT((expr), ::mireval::support::IsOk())

#endif  // MIREVAL_TESTS_SUPPORT_STATUS_MATCHERS_H_
