#include "driver/interrupts.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace mireval::driver {

namespace {

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void BlockInterrupts() {
  sigset_t set = InterruptSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A closed standard output or pipe, or a file size limit, fails the write
  // that met it (EPIPE, EFBIG) instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

Result<std::unique_ptr<InterruptWatcher>> InterruptWatcher::Start(
    std::function<void(int)> on_interrupt) {
  sigset_t set = InterruptSet();
  int signal_fd = signalfd(-1, &set, SFD_CLOEXEC);
  if (signal_fd < 0) return Status::Error(std::string("signalfd: ") + std::strerror(errno));
  int wake_fd = eventfd(0, EFD_CLOEXEC);
  if (wake_fd < 0) {
    Status error = Status::Error(std::string("eventfd: ") + std::strerror(errno));
    // No watcher owns this descriptor yet. The error is built before close(), which may change
    // errno.
    close(signal_fd);
    return error;
  }
  return std::unique_ptr<InterruptWatcher>(
      new InterruptWatcher(signal_fd, wake_fd, std::move(on_interrupt)));
}

InterruptWatcher::InterruptWatcher(int signal_fd, int wake_fd,
                                   std::function<void(int)> on_interrupt)
    : signal_fd_(signal_fd), wake_fd_(wake_fd), on_interrupt_(std::move(on_interrupt)) {
  thread_ = std::thread(&InterruptWatcher::Watch, this);
}

InterruptWatcher::~InterruptWatcher() {
  uint64_t one = 1;
  while (write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  // Joining comes before closing, so Watch() never polls a closed descriptor.
  thread_.join();
  close(signal_fd_);
  close(wake_fd_);
}

void InterruptWatcher::Watch() {
  int count = 0;
  for (;;) {
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked first: an interrupt still pending at shutdown is not delivered.
    if (fds[1].revents != 0) return;
    signalfd_siginfo info;
    if (read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      // Interrupts that arrive while the callback runs merge into one pending signal, so they
      // raise the count by one.
      on_interrupt_(++count);
    }
  }
}

}  // namespace mireval::driver
