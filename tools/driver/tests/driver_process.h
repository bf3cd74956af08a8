#ifndef MIREVAL_TOOLS_DRIVER_TESTS_DRIVER_PROCESS_H_
#define MIREVAL_TOOLS_DRIVER_TESTS_DRIVER_PROCESS_H_

// The real driver process against the service stand-in, for tests of what
// only a whole process shows: signals, the state lock, unwritable states, a
// killed driver. Orphans are counted by asking the stand-in what exists and
// comparing with what the state records.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/state_file.h"
#include "standin.h"
#include "support/files.h"
#include "support/status_matchers.h"

extern char** environ;

namespace mireval::driver::testing {

using mireval::testing::ReadFile;

inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A configuration of `count` instances named n0, n1, ...; each instance's
// `name` is its address's name.
inline std::string ConfigOf(int count) {
  std::string resources;
  for (int i = 0; i < count; ++i) {
    const std::string name = "n" + std::to_string(i);
    resources += (i ? ",\n" : "") + std::string("    \"") + name +
                 R"(": {"software_id": "sw", "resource_id": "r", "region_id": "eu",
          "instance_type_id": "s", "isolated": false, "key_pair_id": "kp",
          "disable_autostop": true, "opened_port": 80, "name": ")" +
                 name + "\"}";
  }
  return R"({
  "variable": {"endpoint": {}},
  "provider": {"mireval": {"username": "demo", "endpoint": "${var.endpoint}",
                           "timeout": 10, "max_retries": 0}},
  "resource": {"mireval_instance": {
)" + resources +
         "}}\n}\n";
}

// Output of one driver process, read from a pipe as it comes.
class PipeReader {
 public:
  explicit PipeReader(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~PipeReader() {
    thread_.join();
    close(fd_);
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }
  bool Has(const std::string& needle) { return Text().find(needle) != std::string::npos; }
  // Waits until every writer closed the pipe (all the output is in Text()),
  // at most `limit`.
  void WaitForEnd(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    ended_cv_.wait_for(lock, limit, [this] { return ended_; });
  }

 private:
  void Run() {
    char buffer[4096];
    for (;;) {
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard<std::mutex> lock(mu_);
      if (n <= 0) {
        ended_ = true;
        ended_cv_.notify_all();
        return;
      }
      text_.append(buffer, static_cast<size_t>(n));
    }
  }
  const int fd_;
  std::mutex mu_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
  std::string text_;
  std::thread thread_;
};

struct SpawnOptions {
  bool own_group = true;      // leader of a new process group, as a terminal's job
  bool close_stdout = false;  // standard output is a pipe nobody reads
  rlim_t file_size_limit = RLIM_INFINITY;
  bool as_nobody = false;  // when run by root: drop to nobody (permissions apply)
  std::string cwd;         // default: the test's folder
};

// One running driver: its pid, its output, its end.
class DriverProcess {
 public:
  DriverProcess(pid_t pid, int out_fd, int err_fd)
      : pid_(pid), group_(pid), out_(out_fd < 0 ? nullptr : new PipeReader(out_fd)), err_(err_fd) {}
  ~DriverProcess() {
    kill(-group_, SIGKILL);  // whatever of the group is left; the plug-in, in a group of
    // its own, ends once its driver is gone
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Whether any process of the driver's group (its plug-in) still runs.
  bool GroupAlive() const { return kill(-group_, 0) == 0; }
  pid_t pid() const { return pid_; }
  std::string Out() { return out_ ? out_->Text() : ""; }
  std::string Err() { return err_.Text(); }
  bool OutHas(const std::string& text) { return Out().find(text) != std::string::npos; }
  bool ErrHas(const std::string& text) { return Err().find(text) != std::string::npos; }
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == 0) return true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    pid_ = -1;
    return false;
  }
  // Waits for the end; the exit status, or -signal. The output is then
  // whole: what the driver wrote last may still be in the pipes when it
  // exits.
  int Finish() {
    if (pid_ > 0) {
      int status = 0;
      EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      pid_ = -1;
    }
    if (out_) out_->WaitForEnd(std::chrono::seconds(10));
    err_.WaitForEnd(std::chrono::seconds(10));
    return status_;
  }
  void Signal(int signo, bool group) {
    ASSERT_GT(pid_, 0);
    ASSERT_EQ(kill(group ? -pid_ : pid_, signo), 0);
  }
  std::string Output() { return "--- stdout:\n" + Out() + "--- stderr:\n" + Err(); }

 private:
  pid_t pid_;
  const pid_t group_;  // the driver's process group (when started in its own)
  int status_ = -1000;
  std::unique_ptr<PipeReader> out_;
  PipeReader err_;
};

class DriverProcessTest : public ::testing::Test {
 protected:
  // `reads_before_address`: each creation waits about 2 s per read.
  void StartStandin(int reads_before_address) {
    standin::StandinOptions options;
    options.username = "demo";
    options.password = "pw";
    options.reads_before_address = reads_before_address;
    standin_ = std::make_unique<standin::ServiceStandin>(options);
    ASSERT_OK(standin_->Start());
    // A copy everybody may read, for a driver run as nobody.
    std::filesystem::copy_file(standin_->ca_file(), dir_ + "/ca.pem");
    chmod((dir_ + "/ca.pem").c_str(), 0644);
    setenv("SSL_CERT_FILE", (dir_ + "/ca.pem").c_str(), 1);  // the driver passes it on
  }
  void SetUp() override {
    char pattern[] = "/tmp/driver-process-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    chmod(dir_.c_str(), 0755);
    std::ofstream(dir_ + "/typed") << "pw\n";
    chmod((dir_ + "/typed").c_str(), 0644);
    state_ = dir_ + "/state.json";
  }
  void TearDown() override {
    if (standin_) standin_->Stop();
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
      std::error_code ec;
      if (entry.is_directory(ec)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
      }
    }
    std::filesystem::remove_all(dir_);
  }
  void WriteConfig(int count) {
    std::ofstream(dir_ + "/main.tf.json") << ConfigOf(count);
    chmod((dir_ + "/main.tf.json").c_str(), 0644);
  }

  // Starts `mireval-host <command>` on the test's configuration and state.
  std::unique_ptr<DriverProcess> Start(const std::string& command, SpawnOptions options = {},
                                       std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {
        std::string(MIREVAL_BINARY_DIR) + "/tools/driver/mireval-host",
        "-config",
        dir_ + "/main.tf.json",
        "-state",
        state_,
        "-plugin",
        std::string(MIREVAL_BINARY_DIR) + "/terraform-provider-mireval",
        "-var",
        "endpoint=" + standin_->url()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(command);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string typed = dir_ + "/typed";
    const std::string cwd = options.cwd.empty() ? dir_ : options.cwd;
    uid_t uid = 0;
    gid_t gid = 0;
    const bool drop = options.as_nobody && geteuid() == 0;
    if (drop) {
      passwd* nobody = getpwnam("nobody");
      EXPECT_NE(nobody, nullptr);
      if (nobody == nullptr) return nullptr;
      uid = nobody->pw_uid;
      gid = nobody->pw_gid;
    }
    int out[2], err[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    const rlimit limit = {options.file_size_limit, options.file_size_limit};
    pid_t pid = fork();
    if (pid == 0) {
      // Only calls that are safe after fork in a threaded process.
      if (options.own_group) setpgid(0, 0);
      // The driver starts as from a shell: default dispositions (the
      // stand-in ignores SIGPIPE in this process), nothing blocked.
      signal(SIGPIPE, SIG_DFL);
      signal(SIGXFSZ, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      int in = open(typed.c_str(), O_RDONLY);
      dup2(in, 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      if (options.file_size_limit != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &limit);
      if (drop && (setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
      execve(argv[0], argv.data(), environ);
      _exit(127);
    }
    if (options.own_group) setpgid(pid, pid);  // either side may be first
    close(out[1]);
    close(err[1]);
    if (options.close_stdout) {
      close(out[0]);
      out[0] = -1;
    }
    return std::make_unique<DriverProcess>(pid, out[0], err[0]);
  }

  // Runs a command to its end.
  int RunToEnd(const std::string& command, std::string* output, SpawnOptions options = {}) {
    std::unique_ptr<DriverProcess> driver = Start(command, options);
    int status = driver->Finish();
    if (output != nullptr) *output = driver->Output();
    return status;
  }

  // Every instance the stand-in holds, by identifier, with its name; those
  // created after the first `skip` only.
  std::map<std::string, std::string> AtTheService(size_t skip = 0) {
    std::map<std::string, std::string> instances;
    const size_t count = standin_->instance_count();
    for (size_t i = skip + 1; i <= count; ++i) {
      char id[32];
      std::snprintf(id, sizeof id, "i-%08zu", i);
      if (auto inst = standin_->instance(id)) instances[id] = inst->name;
    }
    return instances;
  }
  static std::set<std::string> IdsIn(const std::string& state_path) {
    std::set<std::string> ids;
    Result<StateFile> state = LoadState(state_path);
    EXPECT_OK(state) << state_path;
    if (!state.ok()) return ids;
    for (const auto& [address, stored] : state->instances) ids.insert(stored.id);
    return ids;
  }
  // Instances at the service (after the first `skip`) that `ids` does not
  // record: id -> name.
  std::map<std::string, std::string> Orphans(const std::set<std::string>& ids, size_t skip = 0) {
    std::map<std::string, std::string> orphans;
    for (const auto& [id, name] : AtTheService(skip)) {
      if (!ids.count(id)) orphans[id] = name;
    }
    return orphans;
  }

  std::unique_ptr<standin::ServiceStandin> standin_;
  std::string dir_;
  std::string state_;
};

}  // namespace mireval::driver::testing

#endif  // MIREVAL_TOOLS_DRIVER_TESTS_DRIVER_PROCESS_H_
