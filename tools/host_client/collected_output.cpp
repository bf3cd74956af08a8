#include "host_client/collected_output.h"

namespace mireval::host {

void CollectedOutput::Append(std::string_view bytes) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    text_.append(bytes);
  }
  changed_.notify_all();
}

void CollectedOutput::MarkClosed() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::string CollectedOutput::Text() const {
  std::lock_guard<std::mutex> lock(mu_);
  return text_;
}

bool CollectedOutput::closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

bool CollectedOutput::WaitFor(const std::function<bool(std::string_view)>& holds,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait_for(lock, timeout, [&] { return closed_ || holds(text_); });
  return holds(text_);
}

bool CollectedOutput::WaitForText(std::string_view needle,
                                  std::chrono::milliseconds timeout) const {
  return WaitFor([needle](std::string_view text) { return text.find(needle) != text.npos; },
                 timeout);
}

bool CollectedOutput::WaitForClose(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return closed_; });
}

}  // namespace mireval::host
