// A plug-in whose host is gone: it ends by itself once no connection is
// open, so a killed host leaves nothing running.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <sstream>

#include <thread>
#include <vector>

#include "e2e/blocks.h"
#include "e2e/plugin_fixture.h"
#include "standin.h"
#include "support/status_matchers.h"

namespace mireval::e2e {
namespace {

// Starts the plug-in from a shell that then only waits, so the test can kill
// the plug-in's parent and watch the plug-in through a process descriptor.
class ParentDeathTest : public PluginTest {
 protected:
  void TearDown() override {
    if (middle_ > 0) {
      ::kill(middle_, SIGKILL);
      ::waitpid(middle_, nullptr, 0);
    }
    if (plugin_fd_ >= 0) {
      ::syscall(SYS_pidfd_send_signal, plugin_fd_, SIGKILL, nullptr, 0);
      ::close(plugin_fd_);
    }
    PluginTest::TearDown();
  }

  // `environment`: further "NAME=value" entries for the plug-in. With
  // `without_process_descriptors`, the shell and the plug-in run under a
  // system-call filter that refuses process descriptors, as an older kernel
  // would.
  void StartThroughShell(std::vector<std::string> environment = {},
                         bool without_process_descriptors = false) {
    int out[2], pid_pipe[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(pid_pipe, O_CLOEXEC), 0);
    // The plug-in's standard output is the shell's; it tells its pid on fd 3.
    const char* script = "\"$0\" 3>&- & echo $! >&3; exec 3>&-; exec sleep 600";
    std::string plugin = PluginExecutable();
    std::string cookie = "TF_PLUGIN_MAGIC_COOKIE=" + std::string(host::kMagicCookie);
    std::string tmpdir = "TMPDIR=" + tmpdir_;
    std::string path = "PATH=/usr/bin:/bin";
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script),
                    plugin.data(), nullptr};
    environment.push_back(cookie);
    environment.push_back(tmpdir);
    environment.push_back(path);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string log = tmpdir_ + "/log";
    int rc = 0;
    if (without_process_descriptors) {
      middle_ = ::fork();
      if (middle_ == 0) {  // only system calls until the shell runs
        int null_fd = ::open("/dev/null", O_RDONLY);
        int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (null_fd < 0 || log_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out[1], 1) < 0 ||
            ::dup2(log_fd, 2) < 0 || ::dup2(pid_pipe[1], 3) < 0 || !RefuseProcessDescriptors()) {
          ::_exit(127);
        }
        ::execve("/bin/sh", argv, envp.data());
        ::_exit(127);
      }
      rc = middle_ > 0 ? 0 : errno;
    } else {
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
      posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
      posix_spawn_file_actions_adddup2(&actions, pid_pipe[1], 3);
      rc = posix_spawn(&middle_, "/bin/sh", &actions, nullptr, argv, envp.data());
      posix_spawn_file_actions_destroy(&actions);
    }
    ::close(out[1]);
    ::close(pid_pipe[1]);
    ASSERT_EQ(rc, 0);

    std::string pid_text = ReadLine(pid_pipe[0]);
    ::close(pid_pipe[0]);
    plugin_pid_ = static_cast<pid_t>(std::atoi(pid_text.c_str()));
    ASSERT_GT(plugin_pid_, 0) << pid_text;
    plugin_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, plugin_pid_, 0));
    ASSERT_GE(plugin_fd_, 0) << std::strerror(errno);
    std::string handshake = ReadLine(out[0]);
    ::close(out[0]);
    const std::string prefix = "1|4|unix|";
    ASSERT_EQ(handshake.rfind(prefix, 0), 0u) << handshake;
    socket_path_ = handshake.substr(prefix.size());
  }

  // Makes pidfd_open fail with ENOSYS in this process and every one it
  // starts. Only system calls: it runs between fork and exec.
  static bool RefuseProcessDescriptors() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
  }

  static std::string ReadLine(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  void KillParent() {
    ASSERT_EQ(::kill(middle_, SIGKILL), 0);
    ASSERT_EQ(::waitpid(middle_, nullptr, 0), middle_);
    middle_ = -1;
  }

  // Whether the plug-in has ended within `limit`.
  bool PluginEnds(std::chrono::milliseconds limit) {
    pollfd watch{plugin_fd_, POLLIN, 0};
    return ::poll(&watch, 1, static_cast<int>(limit.count())) == 1;
  }

  std::string Log() {
    std::ifstream in(tmpdir_ + "/log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Whether the plug-in holds a process descriptor (of its parent).
  bool PluginHoldsProcessDescriptor() {
    std::error_code ec;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(plugin_pid_) + "/fd", ec)) {
      if (std::filesystem::read_symlink(fd.path(), ec).string() == "anon_inode:[pidfd]")
        return true;
    }
    return false;
  }

  bool SocketExists() {
    struct stat st;
    return ::lstat(socket_path_.c_str(), &st) == 0;
  }

  pid_t middle_ = -1;
  pid_t plugin_pid_ = -1;
  int plugin_fd_ = -1;
  std::string socket_path_;
};

TEST_F(ParentDeathTest, EndsOnceItsParentIsKilledAndRemovesItsSocket) {
  ASSERT_NO_FATAL_FAILURE(StartThroughShell());
  ASSERT_FALSE(PluginEnds(200ms)) << Log();
  EXPECT_TRUE(PluginHoldsProcessDescriptor());
  KillParent();
  EXPECT_TRUE(PluginEnds(5s)) << "the plug-in outlived its parent";
  EXPECT_FALSE(SocketExists());
  EXPECT_TRUE(HasLogLine(Log(),
                         "[DEBUG] plugin: the process that started the plug-in has ended; "
                         "exiting\n"))
      << Log();
}

// Without process descriptors (an older kernel, or a filter that refuses
// them) the parent-death signal tells the plug-in.
TEST_F(ParentDeathTest, WithoutProcessDescriptorsTheParentDeathSignalTells) {
  ASSERT_NO_FATAL_FAILURE(StartThroughShell({}, true));
  ASSERT_FALSE(PluginEnds(200ms)) << Log();
  ASSERT_FALSE(PluginHoldsProcessDescriptor()) << "the filter did not take";
  KillParent();
  EXPECT_TRUE(PluginEnds(5s)) << "the plug-in outlived its parent";
  EXPECT_FALSE(SocketExists());
}

TEST_F(ParentDeathTest, AConnectionOpenWhenTheParentGoesIsServedToItsEnd) {
  ASSERT_NO_FATAL_FAILURE(StartThroughShell());
  Result<std::unique_ptr<host::HostConnection>> connection =
      host::HostConnection::Connect(socket_path_);
  ASSERT_OK(connection);
  Result<std::unique_ptr<host::ProviderClient>> provider = (*connection)->DispenseProvider();
  ASSERT_OK(provider);
  KillParent();

  EXPECT_FALSE(PluginEnds(500ms)) << "the plug-in ended with a connection open";
  EXPECT_OK((*provider)->Resources());
  provider->reset();
  (*connection)->Close();
  EXPECT_TRUE(PluginEnds(5s)) << "the plug-in outlived its last connection";
  EXPECT_FALSE(SocketExists());
}

}  // namespace
}  // namespace mireval::e2e

namespace mireval::e2e {
namespace {

// The connection counts until its session ends, not until the calls it
// started return: their replies could reach nobody.
TEST_F(ParentDeathTest, ACreationStillWaitingForItsAddressDoesNotKeepItRunning) {
  standin::ServiceStandin service(standin::StandinOptions{"user", "secret", -1, 0});
  ASSERT_OK(service.Start());  // never any address: the wait lasts three minutes
  ASSERT_NO_FATAL_FAILURE(StartThroughShell({"SSL_CERT_FILE=" + service.ca_file()}));
  Result<std::unique_ptr<host::HostConnection>> connection =
      host::HostConnection::Connect(socket_path_);
  ASSERT_OK(connection);
  Result<std::unique_ptr<host::ProviderClient>> provider = (*connection)->DispenseProvider();
  ASSERT_OK(provider);
  Result<rpc::ResourceProviderConfigureResponse> configured =
      (*provider)->Configure(KnownBlock(ProviderValues(service.url())));
  ASSERT_OK(configured);
  framework::InstanceInfo instance = Info();
  framework::ResourceConfig block = KnownBlock(InstanceValues());
  Result<rpc::ResourceProviderDiffResponse> plan = (*provider)->Diff(&instance, nullptr, &block);
  ASSERT_OK(plan);
  ASSERT_NE(plan->Diff, nullptr);
  std::thread apply([&] { (void)(*provider)->Apply(&instance, nullptr, plan->Diff.get()); });
  for (int i = 0; i < 500 && service.instance_count() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(service.instance_count(), 1u);

  KillParent();
  (*connection)->Close();
  EXPECT_TRUE(PluginEnds(5s)) << "a call still running kept the plug-in alive";
  apply.join();
}

}  // namespace
}  // namespace mireval::e2e
