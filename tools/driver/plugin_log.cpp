#include "driver/plugin_log.h"

#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/write_all.h"

namespace mireval::driver {

namespace {

struct LevelName {
  std::string_view name;
  LogLevel level;
};
constexpr LevelName kLevels[] = {{"TRACE", LogLevel::kTrace}, {"DEBUG", LogLevel::kDebug},
                                 {"INFO", LogLevel::kInfo},   {"WARN", LogLevel::kWarn},
                                 {"ERR", LogLevel::kError},   {"ERROR", LogLevel::kError}};

std::optional<LogLevel> LevelNamed(std::string_view word, bool ignore_case) {
  for (const LevelName& l : kLevels) {
    if (word.size() != l.name.size()) continue;
    if (ignore_case ? strncasecmp(word.data(), l.name.data(), word.size()) == 0 : word == l.name) {
      return l.level;
    }
  }
  return std::nullopt;
}

Result<int> OpenAppending(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Status::Error("cannot open the log " + path + ": " + std::strerror(errno));
  return fd;
}

}  // namespace

LogLevel LevelOfLine(std::string_view line) {
  for (size_t open = line.find('['); open != std::string_view::npos;
       open = line.find('[', open + 1)) {
    const size_t close = line.find(']', open);
    if (close == std::string_view::npos) break;
    if (auto level = LevelNamed(line.substr(open + 1, close - open - 1), false)) return *level;
  }
  return LogLevel::kNone;
}

LogLevel LevelOfSetting(std::string_view tf_log) {
  return LevelNamed(tf_log, true).value_or(LogLevel::kTrace);
}

Result<std::vector<LogSink>> LogSinks(const std::string& plugin_log_path) {
  std::vector<LogSink> sinks;
  auto fail = [&sinks](const Status& error) {
    for (const LogSink& sink : sinks) {
      if (sink.close_at_end) close(sink.fd);
    }
    return error;
  };
  if (!plugin_log_path.empty()) {
    Result<int> fd = OpenAppending(plugin_log_path);
    if (!fd.ok()) return fail(fd.status());
    sinks.push_back({*fd, LogLevel::kTrace, true});
  }
  const char* tf_log = getenv("TF_LOG");
  if (tf_log == nullptr || *tf_log == '\0') return sinks;
  const LogLevel least = LevelOfSetting(tf_log);
  const char* tf_log_path = getenv("TF_LOG_PATH");
  if (tf_log_path == nullptr || *tf_log_path == '\0') {
    sinks.push_back({STDERR_FILENO, least, false});
    return sinks;
  }
  Result<int> fd = OpenAppending(tf_log_path);
  if (!fd.ok()) return fail(fd.status());
  sinks.push_back({*fd, least, true});
  return sinks;
}

PluginLogWriter::~PluginLogWriter() {
  Finish();
  for (const LogSink& sink : sinks_) {
    if (sink.close_at_end) close(sink.fd);
  }
}

void PluginLogWriter::Follow(const host::CollectedOutput* source) {
  if (sinks_.empty()) return;
  followers_.emplace_back([this, source] { Run(source); });
}

void PluginLogWriter::Finish() {
  finishing_ = true;
  for (std::thread& follower : followers_) follower.join();
  followers_.clear();
}

void PluginLogWriter::Run(const host::CollectedOutput* source) {
  size_t taken = 0;  // bytes of the source handed on so far
  std::string pending;
  for (;;) {
    const bool last_round = finishing_ || source->closed();
    std::string fresh;
    source->WaitFor(
        [&](std::string_view text) {
          if (text.size() <= taken) return false;
          fresh = std::string(text.substr(taken));
          taken = text.size();
          return true;
        },
        last_round ? std::chrono::milliseconds(0) : std::chrono::milliseconds(100));
    pending += fresh;
    // Whole lines only, unless nothing more comes; rfind's npos + 1 is 0.
    const size_t end = last_round ? pending.size() : pending.rfind('\n') + 1;
    if (end > 0) {
      WriteLines(std::string_view(pending).substr(0, end));
      pending.erase(0, end);
    }
    if (last_round) return;
  }
}

void PluginLogWriter::WriteLines(std::string_view text) {
  MutexLock lock(&write_mu_);
  while (!text.empty()) {
    size_t end = text.find('\n');
    end = end == std::string_view::npos ? text.size() : end + 1;
    std::string line(text.substr(0, end));
    if (line.back() != '\n') line += '\n';
    text.remove_prefix(end);
    const LogLevel level = LevelOfLine(line);
    // A full disk or a closed pipe loses log lines, nothing else.
    for (const LogSink& sink : sinks_) {
      if (level == LogLevel::kNone || level >= sink.least) (void)WriteAll(sink.fd, line);
    }
  }
}

}  // namespace mireval::driver
