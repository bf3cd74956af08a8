#include "plugin/accept.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace mireval::plugin {
namespace {

constexpr std::chrono::milliseconds kFirstAcceptPause{5};
constexpr std::chrono::milliseconds kLongestAcceptPause{1000};

}  // namespace

AcceptSeams SystemAcceptSeams() {
  AcceptSeams seams;
  seams.accept = [](int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); };
  seams.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  return seams;
}

bool IsTransientAcceptError(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

void AcceptConnections(int listener, const std::function<void(int fd)>& serve, Logger* log,
                       const AcceptSeams& seams) {
  std::chrono::milliseconds pause{0};  // 0: no episode of transient failures under way
  for (;;) {
    int fd = seams.accept(listener);
    if (fd >= 0) {
      pause = std::chrono::milliseconds(0);
      serve(fd);
      continue;
    }
    int error = errno;
    if (error == EINTR || error == ECONNABORTED) continue;
    if (!IsTransientAcceptError(error)) {
      log->Printf("[ERR] plugin: plugin server: %s", std::strerror(error));
      return;
    }
    if (pause.count() == 0) {
      log->Printf("[WARN] plugin: plugin server: %s; retrying", std::strerror(error));
      pause = kFirstAcceptPause;
    } else {
      pause = std::min(2 * pause, kLongestAcceptPause);
    }
    seams.sleep(pause);
  }
}

}  // namespace mireval::plugin
