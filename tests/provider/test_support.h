#ifndef MIREVAL_TESTS_PROVIDER_TEST_SUPPORT_H_
#define MIREVAL_TESTS_PROVIDER_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "provider/sleeper.h"
#include "standin.h"
#include "support/status_matchers.h"

namespace mireval::provider {

// Counts the pauses instead of taking them.
class CountingSleeper : public Sleeper {
 public:
  void Sleep(std::chrono::milliseconds duration) override { pauses.push_back(duration); }
  std::vector<std::chrono::milliseconds> pauses;
};

// The one stand-in of the service in this test process: started on first use
// and left running until the process ends, so the client's pooled
// connections stay open between tests.
standin::ServiceStandin& SharedStandin();
// How starting it went.
const Status& SharedStandinStarted();
// Forgets its faults, recorded requests and address delay, and makes the
// client trust its certificate.
void ResetStandin(standin::ServiceStandin* standin);

// Scripted replies to the next request of `method` (or the next `times`):
// `status` (0: the normal one) and, when given, exactly `body`.
standin::Fault Reply(const std::string& method, int status, std::optional<std::string> body = {},
                     int times = 1);

// A test against the shared stand-in: the suite needs it started, and every
// test begins with it reset. A fixture that sets up more calls
// `ASSERT_NO_FATAL_FAILURE(StandinTest::SetUp())` first.
class StandinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_OK(SharedStandinStarted()); }

  void SetUp() override {
    ASSERT_OK(SharedStandinStarted());
    ResetStandin(&standin_);
  }

  // How many requests of `method` the stand-in has recorded.
  int Requests(const std::string& method) const;

  standin::ServiceStandin& standin_ = SharedStandin();
  CountingSleeper sleeper_;
};

}  // namespace mireval::provider

#endif  // MIREVAL_TESTS_PROVIDER_TEST_SUPPORT_H_
