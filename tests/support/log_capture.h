#ifndef MIREVAL_TESTS_SUPPORT_LOG_CAPTURE_H_
#define MIREVAL_TESTS_SUPPORT_LOG_CAPTURE_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "common/log.h"

namespace mireval::support {

// Keeps log lines in memory, without a limit, for inspection: the lines of
// logger() and, for a capture made with kProcessLog, those of the process log
// while the capture lives (the process log goes back to standard error
// after). Lines are kept in an in-memory file, so no writer ever waits and
// none is lost, however much is logged before anyone looks.
//
// Thread-safe: any thread may log, read or clear while others do. A line
// being written at that moment may be missing from what is read: an entry is
// returned only once its line feed is in.
class LogCapture {
 public:
  enum class Source { kOwnLogger, kProcessLog };

  explicit LogCapture(Source source = Source::kOwnLogger);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // A logger whose lines land here.
  Logger* logger() { return &logger_; }

  // Everything logged since construction or the last Clear(), as written.
  std::string Text() const;
  // The entries of Text(), one per line logged, each as written (starting
  // with its "YYYY/MM/DD HH:MM:SS " stamp, ending with its line feed). A
  // message holding line breaks is one entry.
  std::vector<std::string> Entries() const;
  // The messages logged: Entries() without their stamps and final line feeds.
  std::vector<std::string> Messages() const;
  // The messages that begin with `prefix`, in order.
  std::vector<std::string> MessagesStartingWith(const std::string& prefix) const;
  // How many messages are exactly `message`.
  int Count(const std::string& message) const;
  // Waits until some entry contains `text`; returns that entry, or "" once
  // `timeout` passed without one.
  std::string WaitFor(const std::string& text,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) const;
  // Forgets what was logged so far.
  void Clear();

 private:
  int fd_;                       // the in-memory file; its size only grows
  bool process_log_;             // the process log points at fd_
  std::atomic<off_t> start_{0};  // where Text() begins; set by Clear()
  Logger logger_;
};

// A LogCapture of the process log.
class ProcessLogCapture : public LogCapture {
 public:
  ProcessLogCapture() : LogCapture(Source::kProcessLog) {}
};

}  // namespace mireval::support

#endif  // MIREVAL_TESTS_SUPPORT_LOG_CAPTURE_H_
