// Interrupts of the real driver process during an apply against the service
// stand-in: the signal goes to the driver's whole process group, as a Ctrl-C
// in a terminal does, so the plug-in receives it too.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "driver/state_file.h"
#include "standin.h"
#include "support/status_matchers.h"

// POSIX leaves this declaration to the program. StartApply hands it to posix_spawn, which is how
// the SSL_CERT_FILE set in SetUp reaches the driver.
extern char** environ;

namespace mireval::driver {
namespace {

// No password is given here, so the driver has to ask for it and reads the line in the file
// "typed". Three instances let several creations be under way when the signal arrives.
constexpr char kConfig[] = R"({
  "provider": {"mireval": {"username": "demo", "endpoint": "${var.endpoint}",
                           "timeout": 10, "max_retries": 0}},
  "resource": {"mireval_instance": {
    "a": {"software_id": "sw", "resource_id": "r", "region_id": "eu", "instance_type_id": "s",
          "isolated": false, "key_pair_id": "kp", "disable_autostop": true,
          "opened_port": 80, "name": "a"},
    "b": {"software_id": "sw", "resource_id": "r", "region_id": "eu", "instance_type_id": "s",
          "isolated": false, "key_pair_id": "kp", "disable_autostop": true,
          "opened_port": 80, "name": "b"},
    "c": {"software_id": "sw", "resource_id": "r", "region_id": "eu", "instance_type_id": "s",
          "isolated": false, "key_pair_id": "kp", "disable_autostop": true,
          "opened_port": 80, "name": "c"}}}
})";

// A file that does not exist yet reads as empty text, so a test can poll the driver's output
// before anything is written to it.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Checks the condition every 20 ms and gives up after about 60 seconds. The condition is tested
// before the deadline, so one that already holds returns true without a sleep.
bool WaitUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::StandinOptions options;
    options.username = "demo";
    options.password = "pw";
    options.reads_before_address = 3;  // each creation waits some seconds
    standin_ = std::make_unique<standin::ServiceStandin>(options);
    ASSERT_OK(standin_->Start());
    setenv("SSL_CERT_FILE", standin_->ca_file().c_str(), 1);  // the driver passes it on
    char pattern[] = "/tmp/driver-interrupt-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ + "/main.tf.json") << kConfig;
    std::ofstream(dir_ + "/typed") << "pw\n";
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    standin_->Stop();
    std::filesystem::remove_all(dir_);
  }

  // Starts `mireval-host apply` as the leader of a new process group.
  void StartApply() {
    std::vector<std::string> args = {
        std::string(MIREVAL_BINARY_DIR) + "/tools/driver/mireval-host",
        "-config",
        dir_ + "/main.tf.json",
        "-state",
        dir_ + "/state.json",
        "-plugin",
        std::string(MIREVAL_BINARY_DIR) + "/terraform-provider-mireval",
        "-plugin-log",
        dir_ + "/plugin.log",
        "-var",
        "endpoint=" + standin_->url(),
        "apply"};
    // These pointers refer to the characters inside args, which must stay unchanged until
    // posix_spawn has returned. The null pointer ends the list.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The three standard streams are files rather than pipes: the driver cannot block on a full
    // pipe, and a test can read the output while the driver still runs.
    posix_spawn_file_actions_addopen(&actions, 0, (dir_ + "/typed").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ + "/out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 means a new group whose ID is the child's own process ID. The value counts only with
    // the POSIX_SPAWN_SETPGROUP flag; without it the child would stay in the test's group and
    // kill(-pid_) would not reach it.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // posix_spawn returns the error number itself, so the result is compared with 0 and errno is
    // not consulted.
    ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  // Waits until all three creations are running at the plug-in.
  void WaitForCreations() {
    ASSERT_TRUE(WaitUntil([this] { return standin_->instance_count() == 3; }));
  }
  // A negative process ID addresses every process in the group, the driver and the plug-in alike.
  void Interrupt() { ASSERT_EQ(kill(-pid_, SIGINT), 0); }
  // Waits for the driver to end; its exit status, or -signal.
  int Finish() {
    // Exit and death by signal stay distinct: a driver that handles SIGINT and exits with 130
    // gives 130, while one killed by it gives -2. Resetting pid_ keeps TearDown from signalling a
    // process that was already reaped.
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  // Asks for i-00000001 to i-00000003 one by one, so an instance with a later number would go
  // unnoticed here. One digit is appended to a fixed prefix, which fits numbers up to 9.
  std::set<std::string> IdsAtTheService() {
    std::set<std::string> ids;
    for (int i = 1; i <= 3; ++i) {
      std::string id = "i-0000000" + std::to_string(i);
      if (standin_->instance(id)) ids.insert(id);
    }
    return ids;
  }
  std::set<std::string> IdsInTheState() {
    std::set<std::string> ids;
    // A state that cannot be loaded fails the test and yields an empty set, so the caller's
    // comparison still runs.
    Result<StateFile> state = LoadState(dir_ + "/state.json");
    EXPECT_OK(state);
    if (!state.ok()) return ids;
    for (const auto& [address, stored] : state->instances) ids.insert(stored.id);
    return ids;
  }

  std::unique_ptr<standin::ServiceStandin> standin_;
  std::string dir_;
  pid_t pid_ = -1;
};

TEST_F(InterruptTest, FirstInterruptWaitsForTheCreationsAndRecordsEveryInstance) {
  StartApply();
  WaitForCreations();
  Interrupt();
  // The status is 1 even though the creations were allowed to finish: an interrupted apply does
  // not count as a success.
  EXPECT_EQ(Finish(), 1) << ReadFile(dir_ + "/out") << ReadFile(dir_ + "/err");
  const std::string out = ReadFile(dir_ + "/out");
  EXPECT_NE(out.find("Interrupt received: stopping gracefully."), std::string::npos) << out;
  EXPECT_NE(out.find("Creation complete after"), std::string::npos) << out;
  // The size is checked first, because two empty sets would also compare equal below.
  EXPECT_EQ(IdsAtTheService().size(), 3u);
  EXPECT_EQ(IdsInTheState(), IdsAtTheService());
  // The plug-in ignored the interrupt and its log was kept.
  EXPECT_NE(ReadFile(dir_ + "/plugin.log").find("received interrupt signal"), std::string::npos);
}

TEST_F(InterruptTest, SecondInterruptExitsAtOnceNamingWhatMayBeLeft) {
  StartApply();
  WaitForCreations();
  Interrupt();
  // The driver must have handled the first signal before the second is sent. Ordinary signals do
  // not queue, so two sent in quick succession could arrive as one.
  ASSERT_TRUE(WaitUntil(
      [this] { return ReadFile(dir_ + "/out").find("stopping gracefully") != std::string::npos; }));
  Interrupt();
  // 130 is the shell's convention for an end by interrupt, 128 plus SIGINT's number 2.
  EXPECT_EQ(Finish(), 130) << ReadFile(dir_ + "/out") << ReadFile(dir_ + "/err");
  const std::string err = ReadFile(dir_ + "/err");
  for (const char* address : {"a", "b", "c"}) {
    EXPECT_NE(err.find(std::string("  mireval_instance.") + address + " (creating)\n"),
              std::string::npos)
        << err;
  }
  // The instances exist at the service but the state knows none of them, so the list on standard
  // error is what tells the user about them.
  EXPECT_EQ(IdsAtTheService().size(), 3u);
  EXPECT_TRUE(IdsInTheState().empty());
}

}  // namespace
}  // namespace mireval::driver
