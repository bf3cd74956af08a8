#ifndef MIREVAL_TOOLS_DRIVER_TERMINAL_INPUT_H_
#define MIREVAL_TOOLS_DRIVER_TERMINAL_INPUT_H_

#include <termios.h>

#include <atomic>
#include <istream>
#include <ostream>
#include <string>

#include "common/status.h"
#include "common/thread_annotations.h"

namespace mireval::driver {

// One question the plug-in puts to the user.
struct Question {
  std::string id;
  std::string query;
  std::string description;
  std::string default_value;
};

// Asks the plug-in's questions on a terminal: writes the question and reads
// one line as the answer. An empty line takes the question's default. The
// streams are borrowed and must outlive the object. When `terminal_fd` (the
// descriptor `in` reads from) is a terminal, typed answers are not echoed, as
// any of them may be a secret.
// Thread-safe: concurrent questions are asked one after another;
// RestoreEcho() may be called from any thread at any time.
class TerminalInput {
 public:
  TerminalInput(std::istream& in, std::ostream& out, int terminal_fd = -1)
      : in_(in), out_(out), terminal_fd_(terminal_fd) {}
  ~TerminalInput() { RestoreEcho(); }

  // The prompt:
  //
  //   provider.mireval.<query>
  //     <description>
  //
  //     Enter a value: _
  //
  // Fails, saying so, when the input has ended before a line was read.
  Result<std::string> Ask(const Question& question);

  // Turns the terminal's echo back on if a question is waiting for an answer
  // (for a process that must end during the question).
  void RestoreEcho();

 private:
  void HideEcho();

  Mutex mu_;
  std::istream& in_ GUARDED_BY(mu_);
  std::ostream& out_ GUARDED_BY(mu_);
  const int terminal_fd_;
  // Written before hidden_ is set, read after it was seen set.
  termios saved_{};
  std::atomic<bool> hidden_ = false;
};

}  // namespace mireval::driver

#endif  // MIREVAL_TOOLS_DRIVER_TERMINAL_INPUT_H_
