#include "plugin/serve.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <thread>

#include "common/log.h"
#include "common/thread.h"
#include "common/write_all.h"
#include "plugin/accept.h"
#include "plugin/connection.h"
#include "plugin/parent.h"
#include "plugin/socket.h"

namespace mireval::plugin {
namespace {

// Bytes of standard error held for a connection whose stream takes none.
constexpr size_t kStderrBufferLimit = 256 * 1024;

// Sent by the system when the parent's thread that started us ends, where no
// process descriptor watches the parent (see ParentWatch).
int ParentSignal() { return SIGRTMIN + 1; }

// Counts and logs interrupts; they never end the process.
void LogInterrupt() {
  static int count = 0;  // only the watcher thread counts
  ++count;
  Logf("[DEBUG] plugin: received interrupt signal (count: %d). Ignoring.", count);
}

// Takes the signals in `watched` one by one, logging interrupts and calling
// `check_parent` after each: the watch without a signal descriptor, which
// cannot see the parent's process descriptor.
[[noreturn]] void WaitForSignalsOnly(const sigset_t& watched,
                                     const std::function<void()>& check_parent) {
  for (;;) {
    int signal = 0;
    if (sigwait(&watched, &signal) != 0) continue;
    if (signal == SIGINT) LogInterrupt();
    check_parent();
  }
}

// Waits for interrupts and for the end of the parent, which it reports to
// `lifetime` once. REQUIRES: the signals in `watched` are blocked in every
// thread, so they are delivered only through the watcher. Without a signal
// descriptor it waits for the signals alone.
void WatchSignalsAndParent(const sigset_t& watched, const ParentWatch& parent, Lifetime* lifetime) {
  bool reported = false;
  auto report = [&] {
    if (reported) return;
    reported = true;
    lifetime->ParentEnded();
  };
  auto check_parent = [&] {
    if (parent.Gone()) report();
  };
  check_parent();  // it may have ended before the watch began
  int signal_fd = ::signalfd(-1, &watched, SFD_CLOEXEC);
  if (signal_fd < 0) {
    Logf("[WARN] plugin: watching signals: %s", std::strerror(errno));
    WaitForSignalsOnly(watched, check_parent);
  }
  pollfd fds[2] = {{signal_fd, POLLIN, 0}, {parent.fd(), POLLIN, 0}};  // -1 is left out
  for (;;) {
    if (::poll(fds, 2, -1) < 0) continue;  // EINTR
    if (fds[0].revents != 0) {
      signalfd_siginfo info{};
      if (::read(signal_fd, &info, sizeof info) == sizeof info && info.ssi_signo == SIGINT) {
        LogInterrupt();
      }
    }
    if (fds[1].revents != 0) {  // readable for good: the parent has ended
      fds[1].fd = -1;
      report();
    }
    check_parent();  // the fallback signal, or any wake-up
  }
}

// Ends the process as "Control.Quit" does: the socket path goes, and what is
// still printed goes out.
[[noreturn]] void EndProcess(const std::string& path, int listener) {
  ::unlink(path.c_str());
  ::close(listener);
  std::fflush(stdout);
  ::_exit(0);
}

// Blocks the watched signals in this thread (and so in every thread started
// from here on), sets up the watch of the parent and starts the watcher.
// The parent's signal is blocked before it may be asked for, and stays so
// only when it is. The lifetime ends the process once the parent is gone and
// no connection is open: nobody can reach the plug-in any more. Its log line
// may be its last act, as the log may go to a pipe nobody reads now.
Lifetime& StartWatcher(pid_t parent, const std::string& path, int listener) {
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGINT);
  sigaddset(&watched, ParentSignal());
  pthread_sigmask(SIG_BLOCK, &watched, nullptr);
  static const ParentWatch parent_watch(parent, ParentSignal());
  if (parent_watch.fd() >= 0) {
    sigset_t unused;
    sigemptyset(&unused);
    sigaddset(&unused, ParentSignal());
    pthread_sigmask(SIG_UNBLOCK, &unused, nullptr);
    sigdelset(&watched, ParentSignal());
  }
  static Lifetime lifetime([path, listener] {
    ::unlink(path.c_str());
    Log("[DEBUG] plugin: the process that started the plug-in has ended; exiting");
    EndProcess(path, listener);
  });
  std::thread([watched] { WatchSignalsAndParent(watched, parent_watch, &lifetime); }).detach();
  return lifetime;
}

// Serves the connection `fd` on a thread of its own.
void ServeOnNewThread(int fd, const ConnectionContext& context) {
  Status started = StartDetachedThread([fd, context] { ServeConnection(fd, context); });
  if (!started.ok()) {
    Logf("[ERR] plugin: serving a connection: %s", started.message().c_str());
    ::close(fd);
  }
}

// Makes the write ends of the pipes standard output and standard error.
void Redirect(int stdout_write, int stderr_write) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(stdout_write, STDOUT_FILENO);
  ::dup2(stderr_write, STDERR_FILENO);
  ::close(stdout_write);
  ::close(stderr_write);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // lines travel as they are printed
}

uint32_t RandomDigits() {
  static std::mt19937 generator(std::random_device{}() ^ static_cast<uint32_t>(std::time(nullptr)) ^
                                static_cast<uint32_t>(::getpid()));
  return static_cast<uint32_t>(generator());  // the engine yields 32-bit words
}

}  // namespace

bool CookieMatches(const char* value) {
  return value != nullptr && std::strcmp(value, kCookieValue) == 0;
}

std::string HandshakeLine(const std::string& socket_path) {
  return std::to_string(kCoreProtocolVersion) + "|" + std::to_string(kProviderProtocolVersion) +
         "|unix|" + socket_path + "\n";
}

rpc::PluginTable MakePluginTable(const ServeOpts& opts) {
  rpc::PluginTable table;
  table["provider"] = opts.ProviderFunc;
  if (opts.ProvisionerFunc) {
    table["provisioner"] = opts.ProvisionerFunc;
  } else {
    table["provisioner"] = [](rpc::Broker&) -> Result<std::shared_ptr<rpc::PluginObject>> {
      return Status::Error(kNoProvisioner);
    };
  }
  return table;
}

int Serve(const ServeOpts& opts) {
  // Asked first, so a parent that ends during start-up is still seen as gone.
  const pid_t parent = ::getppid();
  // The log stays on the standard error the process was started with.
  int log_fd = ::dup(STDERR_FILENO);
  if (log_fd >= 0) ProcessLog().SetFd(log_fd);

  if (!CookieMatches(std::getenv(kCookieKey))) {
    (void)WriteAll(STDERR_FILENO, kNotStartedByHostMessage);
    return 1;
  }
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    (void)WriteAll(STDERR_FILENO,
                   std::string("Error preparing plugin: ") + std::strerror(errno) + "\n");
    return 1;
  }

  Result<std::string> path =
      ReserveSocketPath(SocketDirectory(std::getenv("TMPDIR")), RandomDigits);
  Result<int> listener = path.ok() ? ListenUnix(*path) : Result<int>(path.status());
  if (!listener.ok()) {
    // ListenUnix removed what it made; a name it could not bind may be
    // someone else's socket by now and stays.
    Logf("[ERR] plugin: plugin init: %s", listener.status().message().c_str());
    return 0;
  }
  Logf("[DEBUG] plugin: plugin address: unix %s", path->c_str());
  (void)WriteAll(STDOUT_FILENO, HandshakeLine(*path));

  Lifetime& lifetime = StartWatcher(parent, *path, *listener);

  Redirect(out_pipe[1], err_pipe[1]);
  // The redirected standard error; a multiplexer thread never waits on it.
  static Logger mux_log(STDERR_FILENO, Logger::Overflow::kDrop);
  static const rpc::PluginTable plugins = MakePluginTable(opts);
  static rpc::DoneSignal done;
  static OutputRelay stdout_relay(out_pipe[0], "stdout");
  // Standard error carries the multiplexer's own lines, so it must never stall
  // their writers: what a stalled stream cannot take is dropped and counted.
  static OutputRelay stderr_relay(err_pipe[0], "stderr", &ProcessLog(), kStderrBufferLimit);
  std::thread([] { stdout_relay.Run(); }).detach();
  std::thread([] { stderr_relay.Run(); }).detach();

  ConnectionContext context;
  context.plugins = &plugins;
  context.done = &done;
  context.stdout_relay = &stdout_relay;
  context.stderr_relay = &stderr_relay;
  context.mux_log = &mux_log;
  context.lifetime = &lifetime;
  std::thread([listener = *listener, context] {
    AcceptConnections(
        listener, [&context](int fd) { ServeOnNewThread(fd, context); }, &ProcessLog());
  }).detach();

  done.Wait();
  EndProcess(*path, *listener);
}

}  // namespace mireval::plugin
