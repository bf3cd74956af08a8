/*
 * Moves a pipe's bytes to one of several attached streams, either on the reading thread itself or
 * through a line buffer that a second thread empties. Two locks split the state: mu_ guards the
 * stream list, buffer_mu_ guards the line buffer and the flag that the pipe has ended. Neither is
 * held across a stream write, so a slow stream does not hold up Attach, Detach or the buffered
 * pipe reader.
 */
#include "plugin/output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#include "common/thread.h"

namespace mireval::plugin {

namespace {

constexpr size_t kChunk = 32 * 1024;

}  // namespace

OutputRelay::OutputRelay(int pipe_fd, std::string name, Logger* log, size_t buffer_limit)
    : pipe_fd_(pipe_fd),
      name_(std::move(name)),
      log_(log),
      buffer_limit_(buffer_limit),
      buffer_(buffer_limit, name_) {}

void OutputRelay::Attach(std::shared_ptr<Conn> stream) {
  MutexLock lock(&mu_);
  streams_.push_back(std::move(stream));
}

void OutputRelay::ReadPipe(const std::function<void(const uint8_t*, size_t)>& take) {
  uint8_t buffer[kChunk];
  for (;;) {
    ssize_t n = ::read(pipe_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return;
    if (n < 0) {
      log_->Printf("[ERR] plugin: stream copy '%s' error: %s", name_.c_str(), std::strerror(errno));
      return;
    }
    take(buffer, static_cast<size_t>(n));
  }
}

void OutputRelay::Run() {
  if (buffer_limit_ == 0) {
    ReadPipe([this](const uint8_t* data, size_t size) { Deliver(data, size); });
  } else {
    RunBuffered();
  }
}

void OutputRelay::RunBuffered() {
  std::thread delivering;
  // Without the second thread nothing would empty the buffer, so the copy falls back to direct
  // delivery and the pipe is read only as fast as the streams take it.
  if (Status s = StartThread(&delivering, [this] { DeliverBuffered(); }); !s.ok()) {
    log_->Printf("[ERR] plugin: stream copy '%s' error: %s", name_.c_str(), s.message().c_str());
    ReadPipe([this](const uint8_t* data, size_t size) { Deliver(data, size); });
    return;
  }
  ReadPipe([this](const uint8_t* data, size_t size) {
    MutexLock lock(&buffer_mu_);
    buffer_.Append(std::string_view(reinterpret_cast<const char*>(data), size));
    buffer_changed_.NotifyOne();
  });
  {
    // The flag changes under the lock the waiting thread tests it with, so its wake-up cannot be
    // missed.
    MutexLock lock(&buffer_mu_);
    buffer_.Finish();
    pipe_ended_ = true;
    buffer_changed_.NotifyOne();
  }
  delivering.join();
}

void OutputRelay::DeliverBuffered() {
  for (;;) {
    std::string chunk;
    {
      MutexLock lock(&buffer_mu_);
      while (buffer_.empty() && !pipe_ended_) buffer_changed_.Wait(&buffer_mu_);
      // Still empty after the wait means that the pipe has ended; what was left in the buffer went
      // out in earlier rounds.
      if (buffer_.empty()) return;
      chunk = buffer_.Take(kChunk);
    }
    // The pipe is read on while this write waits for the stream.
    Deliver(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
  }
}

void OutputRelay::Deliver(const uint8_t* data, size_t size) {
  // Each round either returns or removes the stream that failed, so the loop ends. With A and B
  // attached in that order, a failed write to B detaches it and A gets the same bytes.
  for (std::shared_ptr<Conn> stream = Newest(); stream != nullptr; stream = Newest()) {
    Status s = stream->Write(data, size);
    if (s.ok()) return;
    log_->Printf("[ERR] plugin: stream copy '%s' error: %s", name_.c_str(), s.message().c_str());
    Detach(stream);
  }
}

std::shared_ptr<Conn> OutputRelay::Newest() {
  MutexLock lock(&mu_);
  return streams_.empty() ? nullptr : streams_.back();
}

size_t OutputRelay::attached() {
  MutexLock lock(&mu_);
  return streams_.size();
}

void OutputRelay::Detach(const std::shared_ptr<Conn>& stream) {
  MutexLock lock(&mu_);
  streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
}

}  // namespace mireval::plugin
