#ifndef MIREVAL_TOOLS_HOST_CLIENT_PLUGIN_PROCESS_H_
#define MIREVAL_TOOLS_HOST_CLIENT_PLUGIN_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/status.h"
#include "host_client/collected_output.h"

namespace mireval::host {

// The value the host puts into "TF_PLUGIN_MAGIC_COOKIE".
inline constexpr std::string_view kMagicCookie =
    "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";

// How the host starts the plug-in executable.
struct LaunchOptions {
  std::string executable;
  // Value of "TF_PLUGIN_MAGIC_COOKIE"; nullopt leaves the variable unset.
  std::optional<std::string> cookie = std::string(kMagicCookie);
  // Value of "TMPDIR"; nullopt leaves the variable unset.
  std::optional<std::string> tmpdir;
  // Further "NAME=value" entries (they replace inherited ones of that name).
  std::vector<std::string> environment;
};

// The first line of the plug-in's standard output: "1|4|unix|/path\n".
struct Handshake {
  int core_version = 0;
  int protocol_version = 0;
  std::string network;
  std::string address;

  // Parses a line (without its line feed) the way the host does: at least four
  // fields separated by "|", the first 1, the second 4, the third "unix" or
  // "tcp".
  static Result<Handshake> Parse(std::string_view line);
};

// How long a plug-in asked to quit may take to end before it is killed.
inline constexpr std::chrono::milliseconds kQuitGrace{5000};

// How a child process ended.
struct ExitStatus {
  bool exited = false;  // ended by exit(); `code` holds the status
  int code = 0;
  int signal = 0;  // the signal that ended it when !exited
};

// One started plug-in process. Its standard input is /dev/null; two reader
// threads collect everything it writes to its standard output and standard
// error until the pipes end. Destroying the object kills a child that still
// runs, reaps it and joins the readers; an owner that can still reach the
// plug-in ends it with End() first. A plug-in whose owner dies without either
// ends by itself once its connections are closed.
// Thread-safe for the const accessors and Signal(); Wait() and Kill() from one
// thread at a time.
class PluginProcess {
 public:
  // Fails with "starting <path>: <system error>", coded kInContext, when the
  // executable cannot be run.
  static Result<std::unique_ptr<PluginProcess>> Start(const LaunchOptions& options);
  ~PluginProcess();

  PluginProcess(const PluginProcess&) = delete;
  PluginProcess& operator=(const PluginProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Waits for the first line of standard output and parses it.
  Result<Handshake> ReadHandshake(std::chrono::milliseconds timeout) const;

  // Everything the process wrote to its standard output (the handshake line
  // included) and to the standard error it was started with.
  const CollectedOutput& standard_output() const { return stdout_; }
  const CollectedOutput& standard_error() const { return stderr_; }

  Status Signal(int signo) const;

  // Waits until the process has ended and returns how; an error when
  // `timeout` passes first (the process keeps running).
  Result<ExitStatus> Wait(std::chrono::milliseconds timeout);
  // Whether the process is still running (reaps it when it has ended).
  bool Running();
  // SIGKILL and reap.
  void Kill();
  // Ends the process the host's way: `ask_to_quit` (which sends
  // "Control.Quit"; may be empty), then up to `grace` for the process to end,
  // then SIGKILL; it is reaped in every case. Returns how it ended, or an
  // error saying that it had to be killed.
  Result<ExitStatus> End(const std::function<Status()>& ask_to_quit,
                         std::chrono::milliseconds grace = kQuitGrace);

 private:
  PluginProcess(pid_t pid, int stdout_fd, int stderr_fd);
  static void Drain(int fd, CollectedOutput* into);
  bool Reap(bool block);
  // Waits until the process may have ended or `timeout` passed.
  void AwaitEnd(std::chrono::milliseconds timeout) const;

  pid_t pid_;
  int pid_fd_;  // a process descriptor of the child; -1 where the system has none
  std::optional<ExitStatus> exit_;
  CollectedOutput stdout_;
  CollectedOutput stderr_;
  std::thread stdout_reader_;
  std::thread stderr_reader_;
};

}  // namespace mireval::host

#endif  // MIREVAL_TOOLS_HOST_CLIENT_PLUGIN_PROCESS_H_
