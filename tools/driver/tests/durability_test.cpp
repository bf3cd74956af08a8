// What the real driver process keeps when it is disturbed: a second command
// on the same state, a state that cannot be written (from the start or
// midway), a file size limit, a SIGKILL at a random moment. Orphans
// (instances at the stand-in that no state records) are counted each time.

#include <gtest/gtest.h>

#include <random>

#include "driver/journal.h"
#include "driver_process.h"

namespace mireval::driver {
namespace {

using testing::DriverProcess;
using testing::DriverProcessTest;
using testing::ReadFile;
using testing::SpawnOptions;
using testing::WaitUntil;

using Instances = std::map<std::string, std::string>;

class DurabilityTest : public DriverProcessTest {
 protected:
  // The state's folder, made writable for the driver (nobody, when run by root).
  void UseStateFolder() {
    folder_ = dir_ + "/st";
    ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
    state_ = folder_ + "/state.json";
    GiveToDriver(folder_);
  }
  void GiveToDriver(const std::string& path) {
    if (geteuid() != 0) return;
    passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  // Whether the driver run as nobody (when the test runs as root) can run
  // the driver and the plug-in and read the configuration; permissions only
  // bind a driver that is not root.
  bool DriverCanRunAsNobody() {
    if (geteuid() != 0) return true;
    passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) return false;
    const std::string driver = std::string(MIREVAL_BINARY_DIR) + "/tools/driver/mireval-host";
    const std::string plugin = std::string(MIREVAL_BINARY_DIR) + "/terraform-provider-mireval";
    const std::string config = dir_ + "/main.tf.json";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    pid_t pid = fork();
    if (pid == 0) {
      const bool ok = setgid(gid) == 0 && setuid(uid) == 0 && access(driver.c_str(), X_OK) == 0 &&
                      access(plugin.c_str(), X_OK) == 0 && access(config.c_str(), R_OK) == 0;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // Ids recorded in any of the state files given (missing ones are skipped).
  static std::set<std::string> IdsInAny(const std::vector<std::string>& paths) {
    std::set<std::string> ids;
    for (const std::string& path : paths) {
      if (access(path.c_str(), F_OK) != 0) continue;
      std::set<std::string> in = IdsIn(path);
      ids.insert(in.begin(), in.end());
    }
    return ids;
  }

  std::string folder_;
};

TEST_F(DurabilityTest, SecondCommandOnALockedStateRefusesAtOnceAndChangesNothing) {
  // No address comes until the refusals below are done: the first apply holds
  // the lock throughout, however slowly they run.
  StartStandin(-1);
  WriteConfig(3);
  std::unique_ptr<DriverProcess> first = Start("apply");
  ASSERT_TRUE(WaitUntil([this] { return standin_->instance_count() == 3; }));
  for (const char* command : {"apply", "refresh", "destroy", "plan"}) {
    SCOPED_TRACE(command);
    const auto started = std::chrono::steady_clock::now();
    std::string output;
    EXPECT_EQ(RunToEnd(command, &output), 1) << output;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_NE(output.find("Error: the state " + state_ + " is in use by another command (process " +
                          std::to_string(first->pid()) + ", named in " + state_ + ".lock)"),
              std::string::npos)
        << output;
  }
  EXPECT_EQ(standin_->instance_count(), 3u);
  standin_->SetReadsBeforeAddress(0);
  EXPECT_EQ(first->Finish(), 0) << first->Output();
  EXPECT_EQ(Orphans(IdsIn(state_)), Instances{});
  // The lock went with its holder.
  std::string output;
  EXPECT_EQ(RunToEnd("plan", &output), 0) << output;
}

TEST_F(DurabilityTest, StateThatCannotBeWrittenFromTheStartChangesNothing) {
  StartStandin(0);
  WriteConfig(3);
  if (!DriverCanRunAsNobody()) GTEST_SKIP() << "run as root, and nobody cannot run the build";
  UseStateFolder();
  // The lock file exists (an earlier command made it); the folder takes nothing new.
  std::ofstream(state_ + ".lock") << "";
  chmod((state_ + ".lock").c_str(), 0666);
  ASSERT_EQ(chmod(folder_.c_str(), 0555), 0);
  SpawnOptions as_nobody;
  as_nobody.as_nobody = true;
  for (const char* command : {"apply", "refresh"}) {
    std::string output;
    EXPECT_EQ(RunToEnd(command, &output, as_nobody), std::string(command) == "apply" ? 1 : 0)
        << output;
    if (std::string(command) == "apply") {
      EXPECT_NE(output.find("Error: cannot write the state " + state_ +
                            ": Permission denied; nothing was changed at the service"),
                std::string::npos)
          << output;
    }
  }
  EXPECT_EQ(standin_->instance_count(), 0u);
}

TEST_F(DurabilityTest, FileSizeLimitFromTheStartChangesNothingAndDoesNotEndTheDriver) {
  StartStandin(0);
  WriteConfig(3);
  // A limit of 0 refuses the first byte; SIGXFSZ would end a driver that
  // did not ignore it.
  SpawnOptions limited;
  limited.file_size_limit = 0;
  std::string output;
  EXPECT_EQ(RunToEnd("apply", &output, limited), 1) << output;
  EXPECT_NE(output.find("File too large; nothing was changed at the service"), std::string::npos)
      << output;
  EXPECT_EQ(standin_->instance_count(), 0u);
}

TEST_F(DurabilityTest, StateThatBecomesUnwritableStopsTheWorkAndGoesToTheFallbackFile) {
  StartStandin(1);
  WriteConfig(30);  // three times what runs at once
  if (!DriverCanRunAsNobody()) GTEST_SKIP() << "run as root, and nobody cannot run the build";
  UseStateFolder();
  GiveToDriver(dir_);  // the working folder takes the fallback file
  SpawnOptions as_nobody;
  as_nobody.as_nobody = true;
  std::unique_ptr<DriverProcess> driver = Start("apply", as_nobody);
  ASSERT_TRUE(WaitUntil([this] { return standin_->instance_count() >= 10; })) << driver->Output();
  ASSERT_EQ(chmod(folder_.c_str(), 0555), 0);
  EXPECT_EQ(driver->Finish(), 1) << driver->Output();
  const std::string err = driver->Err();
  const std::string fallback = dir_ + "/errored.tfstate.json";
  EXPECT_NE(err.find("No new operation starts; the running ones are asked to stop"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("No operation started after that. The whole state ("), std::string::npos)
      << err;
  EXPECT_NE(err.find(" is in errored.tfstate.json: put it in place of " + state_),
            std::string::npos)
      << err;
  // The first ten finish together and their turns go to the next ten; the
  // failed write comes before the third ten.
  EXPECT_LE(standin_->instance_count(), 20u) << "operations started after the failed write";
  EXPECT_EQ(Orphans(IdsIn(fallback)), Instances{}) << err;
}

TEST_F(DurabilityTest, FileSizeLimitMidwayIsAFailedWriteNotTheEnd) {
  StartStandin(1);
  WriteConfig(30);
  // Room for the lock, the first records and a few states, not for all.
  SpawnOptions limited;
  limited.file_size_limit = 6000;
  std::unique_ptr<DriverProcess> driver = Start("apply", limited);
  EXPECT_EQ(driver->Finish(), 1) << driver->Output();
  const std::string err = driver->Err();
  EXPECT_NE(err.find("File too large"), std::string::npos) << err;
  EXPECT_LE(standin_->instance_count(), 20u) << err;
  // Every instance is in the state, the fallback file or the state printed
  // on standard error (when no file could take it).
  std::set<std::string> ids = IdsInAny({state_, dir_ + "/errored.tfstate.json"});
  for (const auto& [id, name] : AtTheService()) {
    if (!ids.count(id)) {
      EXPECT_NE(err.find("\"id\": \"" + id + "\""), std::string::npos) << id << "\n" << err;
    }
  }
}

TEST_F(DurabilityTest, SigkillLosesAtMostTheCreationsInFlightAndTheNextCommandNamesThem) {
  StartStandin(1);
  WriteConfig(40);
  std::random_device seed;
  std::mt19937 random(seed());
  for (int round = 0; round < 2; ++round) {
    const int after_ms = std::uniform_int_distribution<int>(300, 6000)(random);
    SCOPED_TRACE("killed " + std::to_string(after_ms) + " ms after the first creation");
    const size_t before = standin_->instance_count();
    std::filesystem::remove(state_);
    const std::string log = dir_ + "/plugin-" + std::to_string(round) + ".log";
    std::unique_ptr<DriverProcess> driver = Start("apply", {}, {"-plugin-log", log});
    ASSERT_TRUE(WaitUntil([&] { return standin_->instance_count() > before; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
    driver->Signal(SIGKILL, true);
    driver->Finish();
    // The plug-in, in a process group of its own, saw its driver go and
    // ended, removing its socket.
    const std::string text = ReadFile(log);
    const std::string mark = "plugin address: unix ";
    const size_t at = text.find(mark);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string socket =
        text.substr(at + mark.size(), text.find('\n', at) - at - mark.size());
    EXPECT_TRUE(
        WaitUntil([&] { return !std::filesystem::exists(socket); }, std::chrono::seconds(10)))
        << socket << " is still there: the plug-in outlived its driver";
    // The state is readable whatever the moment.
    EXPECT_OK(LoadState(state_));
    // The next command replays the journal and names the creations in flight.
    std::string output;
    EXPECT_EQ(RunToEnd("refresh", &output), 0) << output;
    Instances orphans = Orphans(IdsIn(state_), before);
    EXPECT_LE(orphans.size(), 10u) << output;
    for (const auto& [id, name] : orphans) {
      EXPECT_NE(output.find("  mireval_instance." + name + " (name \"" + name + "\")\n"),
                std::string::npos)
          << id << "\n"
          << output;
    }
    Result<JournalContents> journal = ReadJournal(JournalPath(state_));
    ASSERT_OK(journal);
    EXPECT_TRUE(journal->empty()) << "the journal was folded into the state";
  }
}

}  // namespace
}  // namespace mireval::driver
