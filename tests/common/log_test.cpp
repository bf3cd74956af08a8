/*
 * Tests the logger through both of its outputs: a callback that receives finished lines, and a
 * pipe whose read end the test controls. The expected text rests on one layout, a 20-character
 * date and time stamp, the message, then a line feed, so the checks cut off the first 20
 * characters. The pipe tests cover many threads writing at once and a logger that drops lines when
 * nobody reads.
 */
#include "common/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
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
  // Only Printf expands its format, so "%d%%" with 5 gives "5%".
  log.Printf("[WARN] %s %d%%", "body", 5);
  ASSERT_EQ(lines.size(), 3u);
  std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_search(line, stamp)) << line;
  // The stamp is 10 characters of date, a space, 8 of time and a space: 20 in all.
  EXPECT_EQ(lines[0].substr(20), "[DEBUG] plain\n");
  EXPECT_EQ(lines[1].substr(20), "[INFO] already ended\n");
  EXPECT_EQ(lines[2].substr(20), "[WARN] body 5%\n");
}

// A message may hold percent signs and inner line feeds; Write must not treat it as a format or
// split it, and adds just the final line feed.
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
  // 160 lines of 20 + 200 + 1 bytes make 35360. The exact total matters: the write end stays open,
  // so one read too many would block instead of reporting the end.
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
    // A line torn by another thread would show a stamp or a wrong length here.
    EXPECT_EQ(all.substr(start + 20, end - start - 20), message);
    start = end + 1;
    ++count;
  }
  EXPECT_EQ(count, 160);
}

// Everything the pipe holds now.
std::string Drain(int fd) {
  // Needs a non-blocking descriptor: read then fails on an empty pipe and ends the loop, where a
  // blocking one would wait for more.
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

TEST(LoggerTest, ALoggerThatDropsWhenFullNeverWaitsForAFullPipeAndCountsWhatItDropped) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);  // the test's own reads never wait
  Logger log(fds[1], Logger::Overflow::kDrop);
  constexpr int kLines = 5000;  // about 400 KB: several times what a pipe holds
  std::promise<void> done;
  std::future<void> written = done.get_future();
  std::thread writer([&] {
    for (int i = 0; i < kLines; ++i) log.Printf("[WARN] line %d of a log nobody reads yet", i);
    done.set_value();
  });
  // The promise is set after the last line, so a timeout means some call is still stuck. Joining
  // at once would then hang the test.
  bool returned = written.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "a log line waited for the pipe";
  if (!returned) {  // free the writer so the test ends
    while (written.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
      Drain(fds[0]);
  }
  writer.join();
  std::string before = Drain(fds[0]);
  EXPECT_EQ(before.find("lines dropped"), std::string::npos);
  EXPECT_EQ(before.back(), '\n');  // only whole lines went in
  // One line feed per line, so this counts the lines that got through. It must be below kLines, or
  // nothing was dropped and the rest proves nothing.
  size_t kept = static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  ASSERT_LT(kept, static_cast<size_t>(kLines));

  // The drain made room, so this write first delivers the note about the gap, then its own line.
  // With 1000 lines kept, the note must say 4000.
  log.Write("[INFO] room again");
  std::string after = Drain(fds[0]);
  std::regex expected("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} \\[WARN\\] " +
                      std::to_string(kLines - kept) +
                      " log lines dropped: the log's reader took none\n"
                      "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} \\[INFO\\] room again\n$");
  EXPECT_TRUE(std::regex_search(after, expected)) << after;
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace mireval
