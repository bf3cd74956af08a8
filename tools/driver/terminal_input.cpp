#include "driver/terminal_input.h"

#include "driver/config.h"

namespace mireval::driver {

Result<std::string> TerminalInput::Ask(const Question& question) {
  std::lock_guard<std::mutex> lock(mu_);
  out_ << "provider." << kProviderName << "." << question.query << "\n";
  if (!question.description.empty()) out_ << "  " << question.description << "\n";
  out_ << "\n  Enter a value: ";
  if (!question.default_value.empty()) out_ << "[" << question.default_value << "] ";
  out_.flush();
  std::string line;
  if (!std::getline(in_, line)) {
    out_ << "\n";
    out_.flush();
    return Status::Error("no answer for " + question.query + ": the input has ended");
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  out_ << "\n";
  out_.flush();
  if (line.empty()) return question.default_value;
  return line;
}

}  // namespace mireval::driver
