/*
 * Checks how log lines get their level and how a followed output is copied to several sinks, each
 * with its own filter. Text appended to the source reaches the sinks line by line while the source
 * is still growing, and finishing the writer delivers what is left.
 */
#include "driver/plugin_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/files.h"
#include "support/status_matchers.h"

namespace mireval::driver {
namespace {

TEST(PluginLogTest, LevelsOfLinesAndSettings) {
  struct Case {
    const char* line;
    LogLevel level;
  };
  // The first bracket that holds a known level decides: [WARN] wins over a later [DEBUG], and [id]
  // is passed over. Lower case does not count in a line, though it does in a setting.
  const Case lines[] = {
      {"2027/01/02 10:00:00 [DEBUG] Creating instance", LogLevel::kDebug},
      {"2027/01/02 10:00:00 [ERR] plugin: x", LogLevel::kError},
      {"2027/01/02 10:00:00 [WARN] a [DEBUG] later", LogLevel::kWarn},
      {"2027/01/02 10:00:00 [id] [INFO] after another bracket", LogLevel::kInfo},
      {"2027/01/02 10:00:00 New instance Id: i-1", LogLevel::kNone},
      {"<body>[debug]</body>", LogLevel::kNone},
  };
  for (const Case& c : lines) EXPECT_EQ(LevelOfLine(c.line), c.level) << c.line;
  EXPECT_EQ(LevelOfSetting("warn"), LogLevel::kWarn);
  EXPECT_EQ(LevelOfSetting("TRACE"), LogLevel::kTrace);
  EXPECT_EQ(LevelOfSetting("1"), LogLevel::kTrace);
}

using mireval::testing::ReadFile;

TEST(PluginLogTest, LinesAreWrittenAsTheyComeFilteredPerSink) {
  char pattern[] = "/tmp/driver-log-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  setenv("TF_LOG", "WARN", 1);
  setenv("TF_LOG_PATH", (dir + "/tf.log").c_str(), 1);
  // TF_LOG and its path must be set by this call, which turns them into the second sink; they are
  // unset right after so that later tests in the process don't inherit them.
  Result<std::vector<LogSink>> sinks = LogSinks(dir + "/all.log");
  unsetenv("TF_LOG");
  unsetenv("TF_LOG_PATH");
  ASSERT_OK(sinks);
  ASSERT_EQ(sinks->size(), 2u);
  // Declared outside the block so that it outlives the writer that follows it.
  host::CollectedOutput source;
  {
    PluginLogWriter writer(std::move(*sinks));
    writer.Follow(&source);
    source.Append("t [DEBUG] one\nt [WARN] two\nt no level\nt [INFO] cut");
    // Whole lines arrive while the plug-in runs; the partial one waits.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ReadFile(dir + "/all.log").find("no level") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ReadFile(dir + "/all.log"), "t [DEBUG] one\nt [WARN] two\nt no level\n");
    source.Append(" short");
    // Finishing writes the waiting partial line and ends it with a line feed, although the source
    // had none.
    writer.Finish();
  }
  EXPECT_EQ(ReadFile(dir + "/all.log"),
            "t [DEBUG] one\nt [WARN] two\nt no level\nt [INFO] cut short\n");
  // The WARN sink drops the DEBUG and INFO lines but keeps the line without a level.
  EXPECT_EQ(ReadFile(dir + "/tf.log"), "t [WARN] two\nt no level\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mireval::driver
