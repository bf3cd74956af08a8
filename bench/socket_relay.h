#ifndef MIREVAL_BENCH_SOCKET_RELAY_H_
#define MIREVAL_BENCH_SOCKET_RELAY_H_

// A relay between a host-side connection and the plug-in's socket, to give
// the host one of two ways of writing as the plug-in sees it:
//
//   kWritesBlockReading  one thread moves the bytes both ways and writes each
//                        chunk whole, blocking, before it reads again: while
//                        the plug-in does not read, this host reads nothing.
//   kWritesQueued        one thread per direction: the host keeps reading
//                        while its writes wait, as a host whose writes go
//                        through a send queue.
//
// Both carry the same bytes; only whether reading waits on writing differs.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>
#include <vector>

namespace mireval::bench {

class SocketRelay {
 public:
  enum class Mode { kWritesBlockReading, kWritesQueued };

  // Owns both descriptors from here on.
  SocketRelay(int host_fd, int plugin_fd, Mode mode) : host_fd_(host_fd), plugin_fd_(plugin_fd) {
    if (mode == Mode::kWritesBlockReading) {
      threads_.emplace_back([this] { BothWays(); });
    } else {
      threads_.emplace_back([this] { OneWay(host_fd_, plugin_fd_); });
      threads_.emplace_back([this] { OneWay(plugin_fd_, host_fd_); });
    }
  }
  // Ends both connections (a blocked write fails) and joins.
  ~SocketRelay() {
    ::shutdown(host_fd_, SHUT_RDWR);
    ::shutdown(plugin_fd_, SHUT_RDWR);
    for (std::thread& t : threads_) t.join();
    ::close(host_fd_);
    ::close(plugin_fd_);
  }
  SocketRelay(const SocketRelay&) = delete;
  SocketRelay& operator=(const SocketRelay&) = delete;

 private:
  static constexpr size_t kChunk = 64 * 1024;

  // Reads what `from` has (blocking) and writes all of it to `to`; false at
  // the end of either.
  static bool Move(int from, int to, std::vector<uint8_t>* buffer) {
    ssize_t n = ::read(from, buffer->data(), buffer->size());
    if (n <= 0) return false;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::send(to, buffer->data() + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
      if (w <= 0) return false;
      done += w;
    }
    return true;
  }

  void OneWay(int from, int to) {
    std::vector<uint8_t> buffer(kChunk);
    while (Move(from, to, &buffer)) {
    }
    ::shutdown(to, SHUT_WR);
  }

  void BothWays() {
    std::vector<uint8_t> buffer(kChunk);
    for (;;) {
      pollfd p[2] = {{host_fd_, POLLIN, 0}, {plugin_fd_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (p[0].revents != 0 && !Move(host_fd_, plugin_fd_, &buffer)) break;
      if (p[1].revents != 0 && !Move(plugin_fd_, host_fd_, &buffer)) break;
    }
    ::shutdown(host_fd_, SHUT_WR);
    ::shutdown(plugin_fd_, SHUT_WR);
  }

  const int host_fd_;
  const int plugin_fd_;
  std::vector<std::thread> threads_;
};

}  // namespace mireval::bench

#endif  // MIREVAL_BENCH_SOCKET_RELAY_H_
