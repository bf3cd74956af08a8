#ifndef MIREVAL_COMMON_LOG_H_
#define MIREVAL_COMMON_LOG_H_

#include <functional>
#include <string>
#include <string_view>

#include "common/thread_annotations.h"

namespace mireval {

// Writes log lines "YYYY/MM/DD HH:MM:SS message\n" (local time) to one
// destination. A line feed is added when the message lacks one; the message
// itself is written verbatim. Thread-safe: each line goes out in one write
// under the logger's lock, so lines never interleave.
class Logger {
 public:
  // What a line does when its destination cannot take it at once.
  enum class Overflow {
    kWait,  // the writer waits until it can
    // The line is dropped and counted; the next line that goes out is
    // preceded by "[WARN] N log lines dropped: the log's reader took none".
    // No writer ever waits for the destination (a pipe or a FIFO; other kinds
    // of descriptor are written as with kWait).
    kDrop,
  };

  // Writes to the file descriptor `fd` (not owned).
  explicit Logger(int fd, Overflow overflow = Overflow::kWait);
  // Hands every finished line to `sink` (tests capture lines this way).
  explicit Logger(std::function<void(std::string_view)> sink);

  ~Logger();

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Redirects later lines to `fd`, written with Overflow::kWait.
  void SetFd(int fd);

  void Write(std::string_view message);
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // "YYYY/MM/DD HH:MM:SS " for the current local time.
  static std::string Timestamp();

 private:
  // Writes `line` to the drop-mode descriptor.
  void WriteOrDrop(const std::string& line) REQUIRES(mu_);
  void CloseOwnFd() REQUIRES(mu_);

  Mutex mu_;
  int fd_ GUARDED_BY(mu_);
  int own_fd_ GUARDED_BY(mu_) = -1;     // non-blocking, owned
  size_t dropped_ GUARDED_BY(mu_) = 0;  // not yet reported
  std::function<void(std::string_view)> sink_ GUARDED_BY(mu_);
};

// The process's log: the standard error the process was started with. The
// launch code points it at the initial standard error before anything else.
Logger& ProcessLog();

// Shorthands for ProcessLog().
void Log(std::string_view message);
void Logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace mireval

#endif  // MIREVAL_COMMON_LOG_H_
