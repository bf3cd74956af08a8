/*
 * Gathers bytes under one mutex and wakes waiters after each append and at the close. A wait ends
 * when its condition holds, when the source closes or at a steady-clock deadline fixed on entry,
 * so repeated wake-ups do not extend it.
 */
#include "host_client/collected_output.h"

namespace mireval::host {

void CollectedOutput::Append(std::string_view bytes) {
  {
    MutexLock lock(&mu_);
    text_.append(bytes);
  }
  changed_.NotifyAll();
}

void CollectedOutput::MarkClosed() {
  {
    MutexLock lock(&mu_);
    closed_ = true;
  }
  changed_.NotifyAll();
}

std::string CollectedOutput::Text() const {
  MutexLock lock(&mu_);
  return text_;
}

bool CollectedOutput::closed() const {
  MutexLock lock(&mu_);
  return closed_;
}

bool CollectedOutput::WaitFor(const std::function<bool(std::string_view)>& holds,
                              std::chrono::milliseconds timeout) const {
  MutexLock lock(&mu_);
  const auto give_up_at = std::chrono::steady_clock::now() + timeout;
  while (!closed_ && !holds(text_) && changed_.WaitUntil(&mu_, give_up_at)) {
  }
  // Asked again because the loop also ends on close or timeout, when the last bytes may have
  // satisfied it. The callback runs with mu_ held, so appends wait for it.
  return holds(text_);
}

bool CollectedOutput::WaitForText(std::string_view needle,
                                  std::chrono::milliseconds timeout) const {
  return WaitFor([needle](std::string_view text) { return text.find(needle) != text.npos; },
                 timeout);
}

bool CollectedOutput::WaitForClose(std::chrono::milliseconds timeout) const {
  MutexLock lock(&mu_);
  const auto give_up_at = std::chrono::steady_clock::now() + timeout;
  while (!closed_ && changed_.WaitUntil(&mu_, give_up_at)) {
  }
  return closed_;
}

}  // namespace mireval::host
