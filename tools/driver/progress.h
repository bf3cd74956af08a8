#ifndef MIREVAL_TOOLS_DRIVER_PROGRESS_H_
#define MIREVAL_TOOLS_DRIVER_PROGRESS_H_

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "common/thread_annotations.h"

namespace mireval::driver {

// Tells the user that slow operations are still running: while at least one
// is in progress, every `interval` one line per operation,
// "<address>: Still <verb>... [<n>s elapsed]", goes to `print`.
// Thread-safe: Begin and End may be called from any thread.
class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  // `print` receives whole lines (with their line feed); it is called from the
  // reporter's own thread and under its lock, one line at a time.
  Progress(std::chrono::milliseconds interval, std::function<void(const std::string&)> print);
  ~Progress();  // stops the reporter thread

  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `verb` is the -ing form: "creating", "destroying", ...
  void Begin(const std::string& address, const std::string& verb);
  // Returns the seconds since Begin (0 for an unknown address).
  int64_t End(const std::string& address);

 private:
  struct Running {
    std::string verb;
    Clock::time_point since;
    Clock::time_point next_report;  // since + k * interval
  };
  void Report() EXCLUDES(mu_);

  const std::chrono::milliseconds interval_;
  const std::function<void(const std::string&)> print_;
  Mutex mu_;
  CondVar wake_;
  std::map<std::string, Running> running_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread reporter_;
};

}  // namespace mireval::driver

#endif  // MIREVAL_TOOLS_DRIVER_PROGRESS_H_
