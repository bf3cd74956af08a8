// The shared test support: the status checks fail exactly on errors and
// show the error's text; the log capture keeps every line, however many.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/status.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"

namespace mireval::support {
namespace {

using namespace std::chrono_literals;

TEST(StatusMatchersTest, OkStatusesAndResultsWithAValuePass) {
  EXPECT_OK(Status::Ok());
  ASSERT_OK(Result<int>(7));
  EXPECT_THAT(Status::Ok(), IsOk());
}

// The failure macros catch the expected failure and look for the given text in its message, so
// these checks pass just when EXPECT_OK or ASSERT_OK fails.
TEST(StatusMatchersTest, ErrorsFailAndShowTheirTextAndTheContext) {
  EXPECT_NONFATAL_FAILURE(EXPECT_OK(Status::Error("disk full")), "failed with \"disk full\"");
  EXPECT_NONFATAL_FAILURE(EXPECT_OK(Status::EndOfStream()), "end of stream \"EOF\"");
  EXPECT_NONFATAL_FAILURE(EXPECT_OK(Result<int>(Status::Error("no value"))),
                          "failed with \"no value\"");
  // Text streamed after the macro must reach the failure message as well.
  EXPECT_NONFATAL_FAILURE(EXPECT_OK(Status::Error("x")) << "while reading block 3",
                          "while reading block 3");
  EXPECT_FATAL_FAILURE(ASSERT_OK(Status::Error("fatal text")), "failed with \"fatal text\"");
}

// A global because the statement given to EXPECT_FATAL_FAILURE cannot refer to local non-static
// variables.
bool went_on_after_the_check = false;

// ASSERT_OK leaves the enclosing function on failure, so the assignment after it runs only if the
// check wrongly lets control pass.
void FailAssertOkThenGoOn() {
  ASSERT_OK(Status::Error("stop"));
  went_on_after_the_check = true;
}

TEST(StatusMatchersTest, AssertOkEndsTheFunction) {
  EXPECT_FATAL_FAILURE(FailAssertOkThenGoOn(), "stop");
  EXPECT_FALSE(went_on_after_the_check);
}

// More than a pipe holds (64 KiB), logged before anyone reads.
TEST(LogCaptureTest, TheProcessLogLosesNoLineHoweverMuchIsLogged) {
  // Each message has at least 107 bytes, so 5000 of them exceed 500,000 bytes. A capture that left
  // them in the pipe until Messages() would block or lose lines.
  constexpr int kLines = 5000;
  const std::string filler(100, 'x');
  ProcessLogCapture log;
  for (int i = 0; i < kLines; ++i) Logf("line %d %s", i, filler.c_str());
  std::vector<std::string> messages = log.Messages();
  // Fatal, since front() and back() below need a non-empty vector.
  ASSERT_EQ(messages.size(), static_cast<size_t>(kLines));
  EXPECT_EQ(messages.front(), "line 0 " + filler);
  EXPECT_EQ(messages.back(), "line " + std::to_string(kLines - 1) + " " + filler);
}

TEST(LogCaptureTest, EntriesKeepTheirStampAndMessagesAreWithout) {
  LogCapture log;
  log.logger()->Write("[INFO] first");
  // The inner line feed must not start a new entry, and the final one is not part of the message.
  log.logger()->Write("[WARN] spans\ntwo lines\n");
  std::vector<std::string> entries = log.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], log.Text().substr(0, entries[0].size()));
  EXPECT_EQ(entries[0].substr(20), "[INFO] first\n");
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"[INFO] first", "[WARN] spans\ntwo lines"}));
  EXPECT_EQ(log.MessagesStartingWith("[WARN]"),
            std::vector<std::string>{"[WARN] spans\ntwo lines"});
  // Count compares whole messages, so the bare prefix "[INFO]" finds none, unlike
  // MessagesStartingWith.
  EXPECT_EQ(log.Count("[INFO] first"), 1);
  EXPECT_EQ(log.Count("[INFO]"), 0);
}

// Logging after Clear shows that the capture keeps working and that old lines do not return.
TEST(LogCaptureTest, ClearForgetsWhatWasLogged) {
  LogCapture log;
  log.logger()->Write("before");
  log.Clear();
  EXPECT_EQ(log.Text(), "");
  log.logger()->Write("after");
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"after"});
}

TEST(LogCaptureTest, WaitForSeesALineLoggedLaterByAnotherThread) {
  LogCapture log;
  // The delay makes it likely that WaitFor is already waiting when the line arrives.
  std::thread writer([&log] {
    std::this_thread::sleep_for(20ms);
    log.logger()->Write("[ERR] late news");
  });
  std::string entry = log.WaitFor("late news");
  // Joined before the checks: substr(20) throws if the entry came back empty, and unwinding past a
  // joinable thread would end the process.
  writer.join();
  EXPECT_EQ(entry.substr(20), "[ERR] late news\n");
  // When the time runs out the result is an empty string.
  EXPECT_EQ(log.WaitFor("never logged", 10ms), "");
}

}  // namespace
}  // namespace mireval::support
