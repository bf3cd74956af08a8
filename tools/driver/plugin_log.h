#ifndef MIREVAL_TOOLS_DRIVER_PLUGIN_LOG_H_
#define MIREVAL_TOOLS_DRIVER_PLUGIN_LOG_H_

#include <atomic>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/status.h"
#include "common/thread_annotations.h"
#include "host_client/collected_output.h"

namespace mireval::driver {

// Levels a log line may carry, lowest first. A line without one is kNone and
// always passes.
enum class LogLevel { kNone = 0, kTrace, kDebug, kInfo, kWarn, kError };

// The level of the first bracketed level word in `line` ("[DEBUG]", "[INFO]",
// "[WARN]", "[ERR]", "[ERROR]", "[TRACE]"); kNone when it has none.
LogLevel LevelOfLine(std::string_view line);
// The least level TF_LOG asks for: "TRACE", "DEBUG", "INFO", "WARN", "ERROR"
// in any case; any other non-empty value means everything (kTrace).
LogLevel LevelOfSetting(std::string_view tf_log);

// Where a log line goes: a descriptor and the least level written there.
struct LogSink {
  int fd = -1;
  LogLevel least = LogLevel::kTrace;
  bool close_at_end = false;  // the sink owns the descriptor
};

// The sinks the driver writes the plug-in's log to: `plugin_log_path`
// (-plugin-log, every line, appended) when given; when TF_LOG is set, the
// lines of its level and above, appended to TF_LOG_PATH or else to standard
// error. An error names a file that cannot be opened.
Result<std::vector<LogSink>> LogSinks(const std::string& plugin_log_path);

// Writes the plug-in's output to the sinks as it comes, whole lines at a
// time, one thread per source. Thread-safe; Finish from one thread.
class PluginLogWriter {
 public:
  explicit PluginLogWriter(std::vector<LogSink> sinks) : sinks_(std::move(sinks)) {}
  // Calls Finish().
  ~PluginLogWriter();
  PluginLogWriter(const PluginLogWriter&) = delete;
  PluginLogWriter& operator=(const PluginLogWriter&) = delete;

  // Follows `source` (borrowed; it must outlive Finish) from its start.
  void Follow(const host::CollectedOutput* source);
  // Writes what the sources hold now, the last partial lines included, and
  // stops following them. Idempotent.
  void Finish();

 private:
  void Run(const host::CollectedOutput* source);
  void WriteLines(std::string_view text) EXCLUDES(write_mu_);

  const std::vector<LogSink> sinks_;
  std::atomic<bool> finishing_ = false;
  std::vector<std::thread> followers_;
  Mutex write_mu_;  // one line at a time into the sinks
};

}  // namespace mireval::driver

#endif  // MIREVAL_TOOLS_DRIVER_PLUGIN_LOG_H_
