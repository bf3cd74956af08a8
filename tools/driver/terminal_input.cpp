/*
 * Puts one question at a time to the user and reads the reply as one line. Ask() holds the lock
 * from the prompt to the reply and wraps the read in HideEcho() and RestoreEcho(), which hand over
 * the saved terminal settings through an atomic flag.
 */
#include "driver/terminal_input.h"

#include <unistd.h>

#include "driver/config.h"

namespace mireval::driver {

void TerminalInput::HideEcho() {
  if (terminal_fd_ < 0 || !isatty(terminal_fd_)) return;
  if (tcgetattr(terminal_fd_, &saved_) != 0) return;
  termios quiet = saved_;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  if (tcsetattr(terminal_fd_, TCSANOW, &quiet) == 0) hidden_.store(true);
}

void TerminalInput::RestoreEcho() {
  if (hidden_.exchange(false)) tcsetattr(terminal_fd_, TCSANOW, &saved_);
}

Result<std::string> TerminalInput::Ask(const Question& question) {
  MutexLock lock(&mu_);
  out_ << "provider." << kProviderName << "." << question.query << "\n";
  if (!question.description.empty()) out_ << "  " << question.description << "\n";
  out_ << "\n  Enter a value: ";
  if (!question.default_value.empty()) out_ << "[" << question.default_value << "] ";
  out_.flush();
  std::string line;
  HideEcho();
  const bool answered = static_cast<bool>(std::getline(in_, line));
  RestoreEcho();
  if (!answered) {
    out_ << "\n";
    out_.flush();
    return Status::Error("no answer for " + question.query +
                         ": the input has ended; give the value in the configuration or type "
                         "it when asked");
  }
  // getline() drops only the '\n', so input ending in "\r\n" leaves a '\r'; removing it before the
  // empty check lets a bare "\r\n" take the default.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  out_ << "\n";
  out_.flush();
  if (line.empty()) return question.default_value;
  return line;
}

}  // namespace mireval::driver
