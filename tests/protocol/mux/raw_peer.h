#ifndef MIREVAL_TESTS_PROTOCOL_MUX_RAW_PEER_H_
#define MIREVAL_TESTS_PROTOCOL_MUX_RAW_PEER_H_

// Test helpers: the far end of a session driven by raw frames, and a log
// that collects lines.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "protocol/mux/frame.h"
#include "protocol/mux/session.h"
#include "support/log_capture.h"

namespace mireval::mux::testing {

using support::LogCapture;

using namespace std::chrono_literals;

struct Frame {
  Header header;
  std::string payload;
};

// Both ends of a fresh socketpair.
inline std::pair<int, int> SocketPair() {
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return {-1, -1};
  return {fds[0], fds[1]};
}

// A fixture holding both ends of a socketpair: `near_` for the code under
// test, `far_` for the test's own end; both closed after each test.
class SocketPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [a, b] = SocketPair();
    ASSERT_GE(a, 0);
    near_ = a;
    far_ = b;
  }
  void TearDown() override {
    ::close(near_);
    ::close(far_);
  }

  int near_ = -1;
  int far_ = -1;
};

// Speaks the frame format on one end of a connection. Not thread-safe.
class RawPeer {
 public:
  explicit RawPeer(int fd) : fd_(fd) {}
  ~RawPeer() { Close(); }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool SendBytes(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  static std::string Encode(uint8_t type, uint16_t flags, uint32_t id, uint32_t length,
                            uint8_t version = kProtocolVersion) {
    uint8_t raw[kHeaderSize];
    EncodeHeader(Header{version, type, flags, id, length}, raw);
    return std::string(reinterpret_cast<char*>(raw), kHeaderSize);
  }

  // A Data frame carries `payload`; other types carry nothing.
  bool Send(uint8_t type, uint16_t flags, uint32_t id, uint32_t length,
            const std::string& payload = "") {
    return SendBytes(Encode(type, flags, id, length) + payload);
  }

  // The next frame, or nothing when none arrives within `timeout` or the
  // connection ended.
  std::optional<Frame> Next(std::chrono::milliseconds timeout = 2000ms) {
    uint8_t raw[kHeaderSize];
    if (!ReadExactly(raw, kHeaderSize, timeout)) return std::nullopt;
    Frame frame{DecodeHeader(raw), ""};
    if (frame.header.type == kTypeData && frame.header.length > 0) {
      frame.payload.resize(frame.header.length);
      if (!ReadExactly(reinterpret_cast<uint8_t*>(frame.payload.data()), frame.header.length,
                       timeout)) {
        return std::nullopt;
      }
    }
    return frame;
  }

  // True when the connection ends (EOF) within `timeout`, skipping frames.
  bool WaitForEnd(std::chrono::milliseconds timeout = 2000ms) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    uint8_t scratch[4096];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      ssize_t n = ::read(fd_, scratch, sizeof scratch);
      if (n <= 0) return true;
    }
  }

  int fd() const { return fd_; }

 private:
  bool ReadExactly(uint8_t* out, size_t size, std::chrono::milliseconds timeout) {
    size_t got = 0;
    while (got < size) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
      ssize_t n = ::read(fd_, out + got, size - got);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }

  int fd_;
};

inline SessionOptions QuietOptions() {
  SessionOptions options;
  options.enable_keep_alive = false;
  return options;
}

inline Status WriteText(Stream* stream, const std::string& text) {
  return stream->Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Reads until `size` bytes came or the stream ended/failed.
inline std::string ReadText(Stream* stream, size_t size) {
  std::string out(size, '\0');
  size_t got = 0;
  while (got < size) {
    Result<size_t> n = stream->Read(reinterpret_cast<uint8_t*>(out.data()) + got, size - got);
    if (!n.ok()) break;
    got += *n;
  }
  out.resize(got);
  return out;
}

}  // namespace mireval::mux::testing

#endif  // MIREVAL_TESTS_PROTOCOL_MUX_RAW_PEER_H_
