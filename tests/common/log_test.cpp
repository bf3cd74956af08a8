#include "common/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace mireval {
namespace {

TEST(LoggerTest, PrefixesDateAndTimeAndEndsWithOneLineFeed) {
  std::vector<std::string> lines;
  Logger log([&](std::string_view line) { lines.emplace_back(line); });
  log.Write("[DEBUG] plain");
  log.Write("[INFO] already ended\n");
  log.Printf("[WARN] %s %d%%", "body", 5);
  ASSERT_EQ(lines.size(), 3u);
  std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_search(line, stamp)) << line;
  EXPECT_EQ(lines[0].substr(20), "[DEBUG] plain\n");
  EXPECT_EQ(lines[1].substr(20), "[INFO] already ended\n");
  EXPECT_EQ(lines[2].substr(20), "[WARN] body 5%\n");
}

TEST(LoggerTest, DataIsWrittenVerbatimIncludingPercentSigns) {
  std::string got;
  Logger log([&](std::string_view line) { got = line; });
  log.Write("body <a>%s%d\nsecond</a>");
  EXPECT_EQ(got.substr(20), "body <a>%s%d\nsecond</a>\n");
}

TEST(LoggerTest, LinesFromManyThreadsNeverInterleave) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Logger log(fds[1]);
  const std::string message(200, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) log.Write(message);
    });
  }
  std::string all;
  char buffer[4096];
  size_t expected = 8 * 20 * (20 + message.size() + 1);
  while (all.size() < expected) {
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    all.append(buffer, static_cast<size_t>(n));
  }
  for (auto& t : threads) t.join();
  close(fds[0]);
  close(fds[1]);
  size_t start = 0;
  int count = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(all.substr(start + 20, end - start - 20), message);
    start = end + 1;
    ++count;
  }
  EXPECT_EQ(count, 160);
}

}  // namespace
}  // namespace mireval
