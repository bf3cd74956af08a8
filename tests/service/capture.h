#ifndef MIREVAL_TESTS_SERVICE_CAPTURE_H_
#define MIREVAL_TESTS_SERVICE_CAPTURE_H_

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/log.h"

namespace mireval::service {

// Points the process log at an in-memory file for its lifetime and gives
// back the messages written, without their timestamps. Not thread-safe.
class LogCapture {
 public:
  LogCapture() : fd_(memfd_create("log", 0)) { ProcessLog().SetFd(fd_); }
  ~LogCapture() {
    ProcessLog().SetFd(STDERR_FILENO);
    close(fd_);
  }

  // The whole log text.
  std::string Text() const {
    std::string out;
    char buffer[4096];
    for (off_t at = 0;;) {
      ssize_t n = pread(fd_, buffer, sizeof buffer, at);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
      at += n;
    }
    return out;
  }

  // One entry per log line written, timestamps ("YYYY/MM/DD HH:MM:SS ")
  // removed. A message holding line breaks spans several lines; these are
  // kept in its entry.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    std::string text = Text();
    size_t at = 0;
    while (at < text.size()) {
      size_t next = at + 20;
      while (next < text.size() && !IsStampAt(text, next)) next = text.find('\n', next) + 1;
      if (next == 0 || next > text.size()) next = text.size();
      out.push_back(text.substr(at + 20, next - at - 21));
      at = next;
    }
    return out;
  }

 private:
  static bool IsStampAt(const std::string& text, size_t at) {
    if (at + 20 > text.size()) return false;
    static const char kShape[] = "dddd/dd/dd dd:dd:dd ";
    for (size_t i = 0; i < 20; ++i) {
      char c = text[at + i];
      if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i]) return false;
    }
    return true;
  }

  int fd_;
};

}  // namespace mireval::service

#endif  // MIREVAL_TESTS_SERVICE_CAPTURE_H_
