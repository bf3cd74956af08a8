#include "plugin/serve.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>

#include "common/log.h"
#include "common/thread.h"
#include "plugin/accept.h"
#include "plugin/connection.h"
#include "plugin/socket.h"

namespace mireval::plugin {
namespace {

// Bytes of standard error held for a connection whose stream takes none.
constexpr size_t kStderrBufferLimit = 256 * 1024;

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Counts and logs interrupts; they never end the process. REQUIRES: SIGINT
// is blocked in every thread, so it is delivered only through sigwait.
void WatchInterrupts() {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  int count = 0;
  for (;;) {
    int signal = 0;
    if (sigwait(&interrupts, &signal) != 0) continue;
    ++count;
    Logf("[DEBUG] plugin: received interrupt signal (count: %d). Ignoring.", count);
  }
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
  // The log stays on the standard error the process was started with.
  int log_fd = ::dup(STDERR_FILENO);
  if (log_fd >= 0) ProcessLog().SetFd(log_fd);

  if (!CookieMatches(std::getenv(kCookieKey))) {
    WriteAll(STDERR_FILENO, kNotStartedByHostMessage);
    return 1;
  }
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    WriteAll(STDERR_FILENO, std::string("Error preparing plugin: ") + std::strerror(errno) + "\n");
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
  WriteAll(STDOUT_FILENO, HandshakeLine(*path));

  // Every thread started from here on inherits the blocked interrupt.
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
  std::thread(WatchInterrupts).detach();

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
  std::thread([listener = *listener, context] {
    AcceptConnections(
        listener, [&context](int fd) { ServeOnNewThread(fd, context); }, &ProcessLog());
  }).detach();

  done.Wait();
  ::unlink(path->c_str());
  ::close(*listener);
  std::fflush(stdout);
  ::_exit(0);
}

}  // namespace mireval::plugin
