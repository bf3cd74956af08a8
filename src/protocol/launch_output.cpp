/*
 * Copies a pipe to the newest attached stream on the thread that calls Run, with no buffer
 * between, so the next read waits until the last chunk was written or dropped. The stream list is
 * the state shared between threads; its lock is not held during a write, so streams can be
 * attached or detached meanwhile.
 */
#include "protocol/launch_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace mireval::protocol {

OutputRelay::OutputRelay(int pipe_fd, std::string name, Logger* log)
    : pipe_fd_(pipe_fd), name_(std::move(name)), log_(log) {}

void OutputRelay::Attach(std::shared_ptr<Conn> stream) {
  std::lock_guard<std::mutex> lock(mu_);
  streams_.push_back(std::move(stream));
}

void OutputRelay::Run() {
  uint8_t buffer[32 * 1024];
  for (;;) {
    ssize_t n = ::read(pipe_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return;
    if (n < 0) {
      log_->Printf("[ERR] plugin: stream copy '%s' error: %s", name_.c_str(), std::strerror(errno));
      return;
    }
    Deliver(buffer, static_cast<size_t>(n));
  }
}

void OutputRelay::Deliver(const uint8_t* data, size_t size) {
  // The list is asked again after each failure, so a stream attached meanwhile is tried first.
  for (std::shared_ptr<Conn> stream = Newest(); stream != nullptr; stream = Newest()) {
    Status s = stream->Write(data, size);
    if (s.ok()) return;
    log_->Printf("[ERR] plugin: stream copy '%s' error: %s", name_.c_str(), s.message().c_str());
    Detach(stream);
  }
}

// The returned pointer shares ownership, which keeps the stream alive through a write even if
// another thread detaches it.
std::shared_ptr<Conn> OutputRelay::Newest() {
  std::lock_guard<std::mutex> lock(mu_);
  return streams_.empty() ? nullptr : streams_.back();
}

size_t OutputRelay::attached() {
  std::lock_guard<std::mutex> lock(mu_);
  return streams_.size();
}

void OutputRelay::Detach(const std::shared_ptr<Conn>& stream) {
  std::lock_guard<std::mutex> lock(mu_);
  streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
}

}  // namespace mireval::protocol
