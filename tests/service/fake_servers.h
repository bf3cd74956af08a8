#ifndef MIREVAL_TESTS_SERVICE_FAKE_SERVERS_H_
#define MIREVAL_TESTS_SERVICE_FAKE_SERVERS_H_

// Byte-level fakes on 127.0.0.1 for replies the stand-in cannot give. Each
// serves on its own thread from construction until destruction; the counters
// are safe to read from the test's thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mireval::service {

// A listening socket on a free port of 127.0.0.1.
class Listener {
 public:
  Listener() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 16) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~Listener() { close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The next connection, or -1 once `stop` is set (checked every 50 ms).
  int Accept(const std::atomic<bool>& stop) const {
    while (!stop) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) == 1) return accept(fd_, nullptr, nullptr);
    }
    return -1;
  }

 private:
  int fd_;
  int port_ = 0;
};

// Reads up to and including the blank line that ends a request's headers.
inline std::string ReadHead(int fd) {
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && read(fd, &c, 1) == 1) head.push_back(c);
  return head;
}

// The size of the whole request that `received` begins, head and body (by
// its Content-Length); npos while the head is incomplete.
inline size_t RequestSize(const std::string& received) {
  size_t end = received.find("\r\n\r\n");
  if (end == std::string::npos) return std::string::npos;
  size_t length = received.find("Content-Length: ");
  size_t body = length < end ? std::strtoul(&received[length + 16], nullptr, 10) : 0;
  return end + 4 + body;
}

// Reads one whole request (head and body); empty when the connection ends
// before.
inline std::string ReadRequest(int fd) {
  std::string request = ReadHead(fd);
  if (request.empty()) return request;
  for (char buffer[4096]; request.size() < RequestSize(request);) {
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, RequestSize(request) - request.size()));
    if (n <= 0) return "";
    request.append(buffer, static_cast<size_t>(n));
  }
  return request;
}

inline void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Serves plain HTTP, one connection at a time: every request gets exactly
// the reply `answer(request_line)` returns (status line, headers and body),
// then the connection is closed. `answer` runs on the serving thread.
class ScriptedHttpServer {
 public:
  using Answer = std::function<std::string(const std::string& request_line)>;

  explicit ScriptedHttpServer(Answer answer)
      : answer_(std::move(answer)), thread_([this] { Serve(); }) {}
  ~ScriptedHttpServer() {
    stop_ = true;
    thread_.join();
  }
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::string url() const { return "http://" + listener_.address() + "/"; }
  int requests() const { return requests_; }

 private:
  void Serve() {
    for (int fd; (fd = listener_.Accept(stop_)) >= 0;) {
      std::string request = ReadRequest(fd);
      if (!request.empty()) {
        ++requests_;
        WriteAll(fd, answer_(request.substr(0, request.find("\r\n"))));
      }
      close(fd);
    }
  }

  Listener listener_;
  const Answer answer_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// Serves plain HTTP: every request, whatever it asks, gets exactly `reply`.
class CannedHttpServer : public ScriptedHttpServer {
 public:
  explicit CannedHttpServer(std::string reply)
      : ScriptedHttpServer([reply = std::move(reply)](const std::string&) { return reply; }) {}
};

// Serves plain HTTP, one connection at a time: after reading a request it
// writes `head`, then `filler` over and over until the client closes the
// connection or `max_bytes` are written (so the test ends either way).
class EndlessHttpServer {
 public:
  EndlessHttpServer(std::string head, std::string filler, size_t max_bytes)
      : head_(std::move(head)),
        filler_(std::move(filler)),
        max_bytes_(max_bytes),
        thread_([this] { Serve(); }) {}
  ~EndlessHttpServer() {
    stop_ = true;
    thread_.join();
  }
  EndlessHttpServer(const EndlessHttpServer&) = delete;
  EndlessHttpServer& operator=(const EndlessHttpServer&) = delete;

  std::string url() const { return "http://" + listener_.address() + "/"; }
  // The bytes written to the last connection, head included.
  size_t written() const { return written_; }

 private:
  void Serve() {
    for (int fd; (fd = listener_.Accept(stop_)) >= 0;) {
      if (!ReadRequest(fd).empty()) {
        written_ = 0;
        if (Send(fd, head_)) {
          while (!stop_ && written_ < max_bytes_ && Send(fd, filler_)) {
          }
        }
      }
      close(fd);
    }
  }

  bool Send(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
      written_ += static_cast<size_t>(n);
    }
    return true;
  }

  Listener listener_;
  const std::string head_, filler_;
  const size_t max_bytes_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> written_{0};
  std::thread thread_;
};

// A zlib stream (the "deflate" content coding) that expands to `size` zero
// bytes, complete with its checksum: one block of fixed codes, a literal
// zero, then copies of 258 bytes at distance 1 (13 bits each, so 1 GiB takes
// about 6.5 MB), then zero literals for the rest.
inline std::string DeflatedZeros(size_t size) {
  std::string out = "\x78\x01";  // deflate, 32 KiB window, no dictionary
  uint64_t bits = 0;
  int count = 0;
  auto put = [&](uint32_t value, int n) {  // least significant bit first
    bits |= uint64_t{value} << count;
    for (count += n; count >= 8; count -= 8, bits >>= 8) out.push_back(char(bits & 0xff));
  };
  auto code = [&](uint32_t value, int n) {  // a code goes most significant bit first
    for (int i = n - 1; i >= 0; --i) put((value >> i) & 1, 1);
  };
  put(1, 1);  // the last block
  put(1, 2);  // fixed codes
  size_t left = size;
  if (left > 0) {
    code(0x30, 8);  // literal 0
    --left;
  }
  for (; left >= 258; left -= 258) {
    code(0xc5, 8);  // length 258 (code 285)
    code(0, 5);     // distance 1 (code 0)
  }
  for (; left > 0; --left) code(0x30, 8);
  code(0, 7);  // end of block (code 256)
  if (count > 0) put(0, 8 - count);
  // Adler-32 of zeros: the byte sum stays 1, the sum of sums is the length.
  const uint32_t adler = (uint32_t(size % 65521) << 16) | 1;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((adler >> shift) & 0xff));
  return out;
}

// A listener that lets clients connect (the kernel completes the TCP
// handshake) but never accepts or answers: a TLS handshake never completes.
class SilentListener {
 public:
  std::string url() const { return "https://" + listener_.address() + "/"; }

 private:
  Listener listener_;
};

// An HTTP proxy. A CONNECT request is answered "200 Connection established"
// and tunnelled to 127.0.0.1:`target_port`, whatever host it names; any
// other request is recorded and its connection closed unanswered.
class ConnectProxy {
 public:
  explicit ConnectProxy(int target_port)
      : target_port_(target_port), thread_([this] { Serve(); }) {}
  ~ConnectProxy() {
    stop_ = true;
    thread_.join();
    for (std::thread& t : tunnels_) t.join();
  }

  std::string url() const { return "http://" + listener_.address(); }
  int connections() const { return connections_; }
  // The first line of each request, in order.
  std::vector<std::string> request_lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  void Serve() {
    for (int fd; (fd = listener_.Accept(stop_)) >= 0;) {
      ++connections_;
      std::string head = ReadHead(fd);
      {
        std::lock_guard<std::mutex> lock(mu_);
        lines_.push_back(head.substr(0, head.find("\r\n")));
      }
      if (head.rfind("CONNECT ", 0) != 0) {
        close(fd);
        continue;
      }
      WriteAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
      tunnels_.emplace_back([this, fd] { Tunnel(fd); });
    }
  }

  void Tunnel(int client) {
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(target_port_));
    if (connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      char buffer[16384];
      while (!stop_ && poll(p, 2, 50) >= 0) {
        bool ended = false;
        for (int i = 0; i < 2 && !ended; ++i) {
          if (p[i].revents == 0) continue;
          ssize_t n = read(p[i].fd, buffer, sizeof buffer);
          if (n <= 0)
            ended = true;
          else
            WriteAll(p[1 - i].fd, std::string_view(buffer, static_cast<size_t>(n)));
        }
        if (ended) break;
      }
    }
    close(server);
    close(client);
  }

  Listener listener_;
  const int target_port_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::vector<std::string> lines_;    // guarded by mu_
  std::vector<std::thread> tunnels_;  // touched by the serving thread only, then joined
  std::thread thread_;
};

}  // namespace mireval::service

#endif  // MIREVAL_TESTS_SERVICE_FAKE_SERVERS_H_
