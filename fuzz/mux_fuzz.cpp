// Feeds arbitrary peer bytes to a server session while its streams are
// accepted, read, written and closed. The session must end cleanly (never
// crash, hang or leak) whatever the peer sends.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "common/log.h"
#include "protocol/mux/session.h"

namespace {

using namespace std::chrono_literals;

void ServeStreams(mireval::mux::Session* session) {
  for (;;) {
    auto stream = session->Accept();
    if (!stream.ok()) return;
    uint8_t buffer[512];
    (*stream)->SetReadDeadline(std::chrono::steady_clock::now() + 5ms);
    auto n = (*stream)->Read(buffer, sizeof buffer);
    if (n.ok()) (void)(*stream)->Write(buffer, *n);
    (void)(*stream)->Close();
  }
}

void Drain(int fd) {
  uint8_t buffer[4096];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  static mireval::Logger log([](std::string_view) {});
  mireval::mux::SessionOptions options;
  options.enable_keep_alive = false;
  options.connection_write_timeout = 200ms;
  auto session = mireval::mux::Session::Start(fds[0], mireval::mux::Role::kServer, &log, options);
  std::thread drain(Drain, fds[1]);
  std::thread server(ServeStreams, session.get());
  auto opened = session->Open();  // an own stream too, acknowledged or not
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::send(fds[1], data + done, size - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::shutdown(fds[1], SHUT_WR);  // the end of the input is the end of the connection
  if (opened.ok()) {
    (void)(*opened)->Write(data, size < 64 ? size : 64);
    (void)(*opened)->Close();
  }
  server.join();  // Accept fails once the session has ended
  session.reset();
  drain.join();
  ::close(fds[1]);
  return 0;
}
