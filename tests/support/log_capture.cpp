/*
 * Log lines land in an in-memory file and are parsed out of it again whenever a caller asks.
 * Text() reads the bytes from `start_` to the end, Entries() cuts them where a new stamp begins,
 * and the message, counting and waiting calls work on those entries. Nothing is cached, so each
 * call reads the file anew. A capture of the process log redirects it for its own lifetime and
 * ends by pointing it at standard error, whatever it pointed at before.
 */
#include "support/log_capture.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace mireval::support {
namespace {

constexpr size_t kStampSize = 20;  // "YYYY/MM/DD HH:MM:SS "

bool IsStampAt(const std::string& text, size_t at) {
  if (at + kStampSize > text.size()) return false;
  static const char kShape[] = "dddd/dd/dd dd:dd:dd ";
  for (size_t i = 0; i < kStampSize; ++i) {
    char c = text[at + i];
    if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i]) return false;
  }
  return true;
}

// The end of the entry that starts at `at`: after the first line feed that
// is followed by a stamp or by the end of the text; npos while the entry is
// still being written (no line feed closes it yet).
size_t EntryEnd(const std::string& text, size_t at) {
  // A feed followed by unstamped text belongs to the message: in "<stamp>a\nb\n<stamp>c\n" the
  // first entry ends after "b\n".
  for (size_t feed = text.find('\n', at); feed != std::string::npos;
       feed = text.find('\n', feed + 1)) {
    if (feed + 1 == text.size() || IsStampAt(text, feed + 1)) return feed + 1;
  }
  return std::string::npos;
}

}  // namespace

// Members are initialised in the order the class declares them, so `fd_` must stay declared ahead
// of `logger_`, which takes it here.
LogCapture::LogCapture(Source source)
    : fd_(memfd_create("log-capture", MFD_CLOEXEC)),
      process_log_(source == Source::kProcessLog),
      logger_(fd_) {
  if (process_log_) ProcessLog().SetFd(fd_);
}

LogCapture::~LogCapture() {
  // Redirect before closing, or the process log would be left holding a closed descriptor.
  if (process_log_) ProcessLog().SetFd(STDERR_FILENO);
  if (fd_ >= 0) close(fd_);
}

std::string LogCapture::Text() const {
  std::string out;
  char buffer[65536];
  // pread takes its own offset and leaves the descriptor's file position alone, so reading never
  // moves it under a writer.
  for (off_t at = start_.load();;) {
    ssize_t n = pread(fd_, buffer, sizeof buffer, at);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  return out;
}

std::vector<std::string> LogCapture::Entries() const {
  std::vector<std::string> out;
  const std::string text = Text();
  for (size_t at = 0; at < text.size();) {
    size_t end = EntryEnd(text, at);
    if (end == std::string::npos) break;
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

std::vector<std::string> LogCapture::Messages() const {
  std::vector<std::string> out;
  for (const std::string& entry : Entries()) {
    size_t from = IsStampAt(entry, 0) ? kStampSize : 0;
    // The entry ends with its line feed, hence the 1: a stamped entry of 23 characters gives
    // substr(20, 2).
    out.push_back(entry.substr(from, entry.size() - 1 - from));
  }
  return out;
}

std::vector<std::string> LogCapture::MessagesStartingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& message : Messages()) {
    if (message.rfind(prefix, 0) == 0) out.push_back(message);
  }
  return out;
}

int LogCapture::Count(const std::string& message) const {
  std::vector<std::string> messages = Messages();
  return static_cast<int>(std::count(messages.begin(), messages.end(), message));
}

std::string LogCapture::WaitFor(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const std::string& entry : Entries()) {
      if (entry.find(text) != std::string::npos) return entry;
    }
    // Checked after the search, so even a zero timeout looks once.
    if (std::chrono::steady_clock::now() >= deadline) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void LogCapture::Clear() {
  struct stat info;
  // The file is not truncated; only the starting offset moves, so offsets held by concurrent
  // readers stay valid.
  if (fstat(fd_, &info) == 0) start_ = info.st_size;
}

}  // namespace mireval::support
