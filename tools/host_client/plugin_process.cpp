/*
 * Starts a plug-in as a child process, reads its handshake and sees it through to its end. Start
 * spawns the child with both outputs on pipes, and one thread per pipe drains it into a
 * CollectedOutput, so the child does not block on a full pipe and ReadHandshake can wait for the
 * first line. Wait, End, Running and Kill all learn of the exit through Reap, which stores the
 * status once in exit_. End combines them: ask, wait for the grace period, then kill.
 */
#include "host_client/plugin_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace mireval::host {
namespace {

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Cuts at the first equals sign, so "A=b=c" gives "A"; an entry without one is returned whole, as
// find yields npos.
std::string NameOf(std::string_view entry) { return std::string(entry.substr(0, entry.find('='))); }

// The parent's environment with the entries of `options` replacing or
// removing their namesakes.
std::vector<std::string> ChildEnvironment(const LaunchOptions& options) {
  std::vector<std::string> set = options.environment;
  if (options.cookie) set.push_back("TF_PLUGIN_MAGIC_COOKIE=" + *options.cookie);
  if (options.tmpdir) set.push_back("TMPDIR=" + *options.tmpdir);
  // These two names are dropped from the inherited environment even when the options leave them
  // unset, so the child never picks up the parent's cookie or temporary folder by accident.
  std::vector<std::string> removed = {"TF_PLUGIN_MAGIC_COOKIE", "TMPDIR"};
  for (const std::string& entry : set) removed.push_back(NameOf(entry));

  std::vector<std::string> env;
  for (char** p = environ; *p != nullptr; ++p) {
    std::string name = NameOf(*p);
    bool replaced = false;
    for (const std::string& r : removed) replaced = replaced || r == name;
    if (!replaced) env.emplace_back(*p);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

// A process descriptor for the child `pid` (readable once it has ended), or
// -1 where the system has none.
int OpenProcess(pid_t pid) {
#ifdef SYS_pidfd_open
  // A failed call also gives -1, so callers treat it like a system without process descriptors.
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

Result<int> ParseField(std::string_view text) {
  // Nine digits at most keep the sum below within a 32-bit int: the largest result is 999999999.
  // Signs and spaces are refused by the digit check.
  if (text.empty() || text.size() > 9) return Status::Error("not a number: " + std::string(text));
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return Status::Error("not a number: " + std::string(text));
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

Result<Handshake> Handshake::Parse(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  // Splits at each bar: "1|4|unix|/tmp/p" pushes "1", "4" and "unix" here, and the rest after the
  // last bar is pushed after the loop. Fields beyond the fourth are ignored.
  for (size_t bar; (bar = line.find('|', start)) != line.npos; start = bar + 1) {
    fields.push_back(line.substr(start, bar - start));
  }
  fields.push_back(line.substr(start));
  if (fields.size() < 4) {
    return Status::Error("handshake line has fewer than four fields: " + std::string(line));
  }
  Handshake h;
  Result<int> core = ParseField(fields[0]);
  if (!core.ok()) return core.status();
  Result<int> proto = ParseField(fields[1]);
  if (!proto.ok()) return proto.status();
  h.core_version = *core;
  h.protocol_version = *proto;
  h.network = std::string(fields[2]);
  h.address = std::string(fields[3]);
  if (h.core_version != 1) return Status::Error("unsupported core protocol version");
  if (h.protocol_version != 4) return Status::Error("incompatible provider protocol version");
  if (h.network != "unix" && h.network != "tcp") {
    return Status::Error("unknown network: " + h.network);
  }
  return h;
}

Result<std::unique_ptr<PluginProcess>> PluginProcess::Start(const LaunchOptions& options) {
  int out[2], err[2];
  // Close-on-exec keeps these descriptors out of spawned programs. The copies that dup2 makes as 1
  // and 2 do not carry the flag, so the child keeps just those.
  if (pipe2(out, O_CLOEXEC) != 0) return Status::Error(Errno("pipe"));
  if (pipe2(err, O_CLOEXEC) != 0) {
    Status s = Status::Error(Errno("pipe"));
    close(out[0]);
    close(out[1]);
    return s;
  }
  std::vector<std::string> env = ChildEnvironment(options);
  // Holds pointers into the strings of env, which must stay unchanged until the spawn is done.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = options.executable;
  char* argv[] = {path.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The child starts with the default signal dispositions and an empty mask,
  // whatever the test process set up, in a process group of its own: a
  // signal to the host's group (a terminal's Ctrl-C, a service manager's
  // SIGTERM or SIGHUP) reaches only the host, which decides when the plug-in
  // ends, so no creation in flight dies with it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Group 0 means a new group whose id is the child's own pid.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below.
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must give up its write ends, or the readers would never see the end of the pipes
  // after the child exits.
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    return Status::InContext("starting " + path + ": " + std::strerror(rc));
  }
  return std::unique_ptr<PluginProcess>(new PluginProcess(pid, out[0], err[0]));
}

PluginProcess::PluginProcess(pid_t pid, int stdout_fd, int stderr_fd)
    : pid_(pid), pid_fd_(OpenProcess(pid)) {
  // Each reader thread takes over its descriptor and closes it when Drain finishes.
  stdout_reader_ = std::thread(&PluginProcess::Drain, stdout_fd, &stdout_);
  stderr_reader_ = std::thread(&PluginProcess::Drain, stderr_fd, &stderr_);
}

PluginProcess::~PluginProcess() {
  // Killing comes first because the readers finish only once the write ends of the pipes are
  // closed; joining a reader while the plug-in still runs could block for good.
  Kill();
  stdout_reader_.join();
  stderr_reader_.join();
  if (pid_fd_ >= 0) close(pid_fd_);
}

void PluginProcess::Drain(int fd, CollectedOutput* into) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the pipe; a negative count other than an interrupted read ends the
    // collecting too.
    if (n <= 0) break;
    into->Append(std::string_view(buffer, static_cast<size_t>(n)));
  }
  close(fd);
  into->MarkClosed();
}

Result<Handshake> PluginProcess::ReadHandshake(std::chrono::milliseconds timeout) const {
  auto has_line = [](std::string_view text) { return text.find('\n') != text.npos; };
  // The wait also ends when standard output closes, so a plug-in that dies early is reported
  // without using up the timeout.
  if (!stdout_.WaitFor(has_line, timeout)) {
    return Status::Error("no handshake line on standard output (got \"" + stdout_.Text() + "\")");
  }
  // The text is copied into a local because the view passed to Parse points into it; Parse in turn
  // copies what it keeps.
  std::string text = stdout_.Text();
  return Handshake::Parse(std::string_view(text).substr(0, text.find('\n')));
}

Status PluginProcess::Signal(int signo) const {
  if (kill(pid_, signo) != 0) return Status::Error(Errno("kill"));
  return Status::Ok();
}

// Returns true once the exit status is known. A child can be collected by waitpid only once, so
// the result is kept in exit_ and later calls answer from it. Without block, a child that still
// runs gives false at once.
bool PluginProcess::Reap(bool block) {
  if (exit_) return true;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  ExitStatus e;
  e.exited = WIFEXITED(status);
  // The code is 0 for a child ended by a signal, so exited has to be checked first: SIGKILL gives
  // exited false, code 0 and signal 9.
  e.code = e.exited ? WEXITSTATUS(status) : 0;
  e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  exit_ = e;
  return true;
}

void PluginProcess::AwaitEnd(std::chrono::milliseconds timeout) const {
  // Without a descriptor to poll, sleeps 2 ms at most, and the loop in Wait checks again.
  if (pid_fd_ < 0) {
    std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(2)));
    return;
  }
  // Negative timeouts are raised to 0, since poll takes a negative value as waiting forever. The
  // result can be ignored because Wait asks Reap afterwards.
  pollfd ended{pid_fd_, POLLIN, 0};
  (void)poll(&ended, 1, static_cast<int>(std::max<int64_t>(timeout.count(), 0)));
}

Result<ExitStatus> PluginProcess::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Reap is tried before the deadline is looked at, so a timeout of 0 still finds a process that
  // has already ended.
  while (!Reap(false)) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Status::Error("the plug-in process is still running");
    // Rounded up, so the last wait does not end just before the deadline.
    AwaitEnd(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
  }
  return *exit_;
}

Result<ExitStatus> PluginProcess::End(const std::function<Status()>& ask_to_quit,
                                      std::chrono::milliseconds grace) {
  if (!Reap(false) && ask_to_quit) (void)ask_to_quit();  // its reply may be lost to the exit
  // The grace period starts after the request returns, so time spent asking comes on top of it.
  Result<ExitStatus> ended = Wait(grace);
  if (ended.ok()) return ended;
  Kill();
  return Status::Error("the plug-in did not end within " + std::to_string(grace.count()) +
                       " ms of being asked to quit; killed");
}

bool PluginProcess::Running() { return !Reap(false); }

void PluginProcess::Kill() {
  // A child already collected must not be signalled, as its pid may belong to another process by
  // then. After SIGKILL the blocking Reap collects the child, so no zombie remains.
  if (Reap(false)) return;
  kill(pid_, SIGKILL);
  Reap(true);
}

}  // namespace mireval::host
