#include "common/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "common/write_all.h"

namespace mireval {
namespace {

std::string VFormat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string(format);
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

// A description of its own for the pipe or FIFO `fd`, so it can be written
// without waiting while `fd` stays blocking for everyone else; -1 for other
// kinds of descriptor.
int OpenNonBlocking(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return -1;
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

// True when all of `data` went out at once.
bool WriteAtOnce(int fd, std::string_view data) {
  for (;;) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(data.size());
  }
}

}  // namespace

Logger::Logger(int fd, Overflow overflow) : fd_(fd) {
  if (overflow == Overflow::kDrop) own_fd_ = OpenNonBlocking(fd);
}

Logger::~Logger() { CloseOwnFd(); }

void Logger::CloseOwnFd() {
  if (own_fd_ >= 0) ::close(own_fd_);
  own_fd_ = -1;
}

Logger::Logger(std::function<void(std::string_view)> sink) : fd_(-1), sink_(std::move(sink)) {}

void Logger::SetFd(int fd) {
  MutexLock lock(&mu_);
  CloseOwnFd();
  fd_ = fd;
  sink_ = nullptr;
}

std::string Logger::Timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(stamp, n);
}

void Logger::Write(std::string_view message) {
  std::string line = Timestamp();
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  MutexLock lock(&mu_);
  if (sink_) {
    sink_(line);
  } else if (own_fd_ >= 0) {
    WriteOrDrop(line);
  } else if (fd_ >= 0) {
    (void)WriteAll(fd_, line);  // a log that cannot be written is dropped
  }
}

void Logger::WriteOrDrop(const std::string& line) {
  // Lines up to the pipe's atomic size go out whole or not at all; a longer
  // one may go out in part, which the notice then starts after.
  if (dropped_ > 0) {
    std::string notice = Timestamp() + "[WARN] " + std::to_string(dropped_) +
                         " log lines dropped: the log's reader took none\n";
    if (!WriteAtOnce(own_fd_, notice)) {
      ++dropped_;
      return;
    }
    dropped_ = 0;
  }
  if (!WriteAtOnce(own_fd_, line)) ++dropped_;
}

void Logger::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = VFormat(format, args);
  va_end(args);
  Write(message);
}

Logger& ProcessLog() {
  static Logger* log = new Logger(STDERR_FILENO);  // never destroyed: used until exit
  return *log;
}

void Log(std::string_view message) { ProcessLog().Write(message); }

void Logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = VFormat(format, args);
  va_end(args);
  ProcessLog().Write(message);
}

}  // namespace mireval
