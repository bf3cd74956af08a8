/*
 * Reads a descriptor through a fixed buffer and writes frames made of a header and a payload. The
 * bytes from begin_ to end_ are the unread part of the buffer: ReadFull uses them up before it
 * reads more, and FillWithoutWaiting loads an empty buffer ahead of need. An error met there is
 * kept in deferred_error_ until the next ReadSome returns it. WriteFrame shares no state with the
 * reader and waits, up to a deadline, only when a socket is full.
 */
#include "protocol/mux/fd_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace mireval::mux {
namespace {

Status SystemError(const char* operation, int error) {
  std::string text = std::string(operation) + ": " + std::strerror(error);
  return error == ECONNRESET ? Status::ConnectionReset(std::move(text))
                             : Status::Error(std::move(text));
}

// Waits until `fd` accepts more bytes or `deadline` passes.
Status WaitWritable(int fd, Clock::time_point deadline) {
  for (;;) {
    // Rounded up, so 0.4 ms left still waits 1 ms instead of counting as a timeout.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Status::Error("connection write timeout");
    pollfd p{fd, POLLOUT, 0};
    // The cap keeps the value within an int; a longer deadline just takes another round.
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (n > 0) return Status::Ok();  // writable, or an error the next write reports
    if (n < 0 && errno != EINTR) return SystemError("write", errno);
  }
}

}  // namespace

Result<size_t> BufferedReader::ReadSome(uint8_t* out, size_t size) {
  if (deferred_error_ != 0) {
    const int error = deferred_error_;
    deferred_error_ = 0;
    return SystemError("read", error);
  }
  for (;;) {
    ssize_t n = ::read(fd_, out, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return SystemError("read", errno);
  }
}

Status BufferedReader::ReadFull(uint8_t* out, size_t size) {
  size_t got = std::min(size, end_ - begin_);
  std::memcpy(out, buffer_ + begin_, got);
  begin_ += got;
  while (got < size) {
    size_t left = size - got;
    // The buffer is empty here, so refilling it loses nothing. A large remainder goes straight to
    // the caller's memory without a second copy; a small one fills the whole buffer, so later
    // reads may need no system call.
    Result<size_t> n =
        left >= kReadBufferSize ? ReadSome(out + got, left) : ReadSome(buffer_, kReadBufferSize);
    if (!n.ok()) return n.status();
    if (*n == 0) {
      // Only an end before the first byte is a clean one; after that the data was cut short.
      return got == 0 ? Status::EndOfStream("EOF") : Status::Error("unexpected EOF");
    }
    if (left >= kReadBufferSize) {
      got += *n;
      continue;
    }
    size_t take = std::min(left, *n);
    std::memcpy(out + got, buffer_, take);
    // With 10 bytes wanted and 100 read, bytes 10 to 99 stay for the next call.
    begin_ = take;
    end_ = *n;
    last_fill_full_ = *n == kReadBufferSize;
    got += take;
  }
  return Status::Ok();
}

bool BufferedReader::FillWithoutWaiting() {
  if (end_ != begin_ || !is_socket_) return false;
  // A full last fill suggests that more is waiting, so it overrides the remaining skips.
  if (!last_fill_full_ && skip_tries_ > 0) {
    --skip_tries_;
    return false;
  }
  last_fill_full_ = false;
  ssize_t n;
  do {
    n = ::recv(fd_, buffer_, kReadBufferSize, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    ++failed_tries_;
    // Misses in a row double the number of skipped calls, 1, 2, 4 and so on up to the limit, so an
    // idle socket costs few system calls.
    misses_run_ = std::clamp<uint32_t>(misses_run_ * 2, 1, kMaxSkippedTries);
    skip_tries_ = misses_run_;
    return false;
  }
  if (n < 0 && errno == ENOTSOCK) {
    is_socket_ = false;
    return false;
  }
  if (n < 0) {
    // A socket reports its error once (a peer's reset, say): kept for the
    // next read, which would otherwise see only the end after it.
    deferred_error_ = errno;
    return true;
  }
  if (n == 0) return true;  // the end: the next read reports it, without a wait first
  misses_run_ /= 2;         // several hits in a row bring back a try at every call
  skip_tries_ = 0;
  begin_ = 0;
  end_ = static_cast<size_t>(n);
  last_fill_full_ = end_ == kReadBufferSize;
  return true;
}

Status BufferedReader::Discard(size_t size) {
  uint8_t scratch[kReadBufferSize];
  while (size > 0) {
    size_t chunk = std::min(size, sizeof scratch);
    Status s = ReadFull(scratch, chunk);
    // The bytes to discard were expected, so even an end at a chunk boundary is an error here.
    if (s.end_of_stream()) return Status::Error("unexpected EOF");
    if (!s.ok()) return s;
    size -= chunk;
  }
  return Status::Ok();
}

Status WriteFrame(int fd, const uint8_t* header, const uint8_t* payload, size_t size,
                  Clock::time_point deadline, const std::function<void(bool)>& waits) {
  const size_t total = kHeaderSize + size;
  size_t sent = 0;
  bool is_socket = true;
  while (sent < total) {
    iovec parts[2];
    int count = 0;
    if (sent < kHeaderSize) {
      parts[count++] = {const_cast<uint8_t*>(header) + sent, kHeaderSize - sent};
      if (size > 0) parts[count++] = {const_cast<uint8_t*>(payload), size};
    } else {
      // After a partial write the rest is worked out anew: with the header and 5 payload bytes
      // sent, this starts at payload byte 5 and covers size - 5 bytes.
      parts[count++] = {const_cast<uint8_t*>(payload) + (sent - kHeaderSize), total - sent};
    }
    ssize_t n;
    if (is_socket) {
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = static_cast<size_t>(count);
      // A closed peer gives an error instead of a SIGPIPE, and a full socket returns at once even
      // if the descriptor is blocking, so that the wait below can keep to the deadline.
      n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == ENOTSOCK) {
        is_socket = false;  // a pipe or file: plain blocking writes
        continue;
      }
    } else {
      n = ::writev(fd, parts, count);
    }
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return SystemError("write", errno);
    // The callback hears true before the wait and false after it, on a timeout too, so the calls
    // come in pairs.
    if (waits) waits(true);
    Status ready = WaitWritable(fd, deadline);
    if (waits) waits(false);
    if (!ready.ok()) return ready;
  }
  return Status::Ok();
}

}  // namespace mireval::mux
