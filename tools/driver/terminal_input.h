#ifndef MIREVAL_TOOLS_DRIVER_TERMINAL_INPUT_H_
#define MIREVAL_TOOLS_DRIVER_TERMINAL_INPUT_H_

#include <istream>
#include <mutex>
#include <ostream>
#include <string>

#include "common/status.h"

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
// streams are borrowed and must outlive the object.
// Thread-safe: concurrent questions are asked one after another.
class TerminalInput {
 public:
  TerminalInput(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

  // The prompt:
  //
  //   provider.mireval.<query>
  //     <description>
  //
  //     Enter a value: _
  //
  // Fails when the input has ended before a line was read.
  Result<std::string> Ask(const Question& question);

 private:
  std::mutex mu_;
  std::istream& in_;   // guarded by mu_
  std::ostream& out_;  // guarded by mu_
};

}  // namespace mireval::driver

#endif  // MIREVAL_TOOLS_DRIVER_TERMINAL_INPUT_H_
