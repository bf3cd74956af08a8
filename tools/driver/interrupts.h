#ifndef MIREVAL_TOOLS_DRIVER_INTERRUPTS_H_
#define MIREVAL_TOOLS_DRIVER_INTERRUPTS_H_

#include <functional>
#include <memory>
#include <thread>

#include "common/status.h"

namespace mireval::driver {

// Keeps SIGINT, SIGTERM and SIGHUP (the interrupts: a terminal, a service
// manager, a closed terminal) from taking their default effect (ending the
// process) in the calling thread and in every thread it starts later, and
// ignores SIGPIPE and SIGXFSZ, so a failed write is an error, never the end.
// Call it first thing in main(), before any thread exists: a thread that has
// the signals unblocked would still be ended by them. Child processes
// started with their own signal mask and dispositions (the plug-in) are not
// affected.
void BlockInterrupts();

// Delivers the process's interrupts to a callback on a thread of its own.
// Works only when BlockInterrupts() was called; otherwise the signal keeps its
// default effect and the callback is never called.
class InterruptWatcher {
 public:
  // `on_interrupt` receives the number of interrupts so far (1, 2, ...), one
  // call at a time on the watcher's thread.
  static Result<std::unique_ptr<InterruptWatcher>> Start(std::function<void(int)> on_interrupt);
  // Stops watching and joins the thread. Must not be called from the callback.
  ~InterruptWatcher();

  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  InterruptWatcher(int signal_fd, int wake_fd, std::function<void(int)> on_interrupt);
  void Watch();

  const int signal_fd_;  // reads the blocked interrupts
  const int wake_fd_;    // written once by the destructor to end Watch()
  const std::function<void(int)> on_interrupt_;
  std::thread thread_;
};

}  // namespace mireval::driver

#endif  // MIREVAL_TOOLS_DRIVER_INTERRUPTS_H_
