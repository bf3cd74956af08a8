// Interrupts and other signals to the real driver process during an apply
// against the service stand-in. A Ctrl-C goes to the driver's whole process
// group, as in a terminal, so the plug-in receives it too; SIGTERM and SIGHUP
// go to the driver, as a service manager or a closed terminal sends them.

#include <gtest/gtest.h>

#include "driver_process.h"

namespace mireval::driver {
namespace {

using testing::DriverProcess;
using testing::DriverProcessTest;
using testing::ReadFile;
using testing::SpawnOptions;
using testing::WaitUntil;

class InterruptTest : public DriverProcessTest {
 protected:
  void SetUp() override {
    DriverProcessTest::SetUp();
    StartStandin(2);  // each creation waits some seconds
    WriteConfig(3);
  }
  std::unique_ptr<DriverProcess> StartApply() {
    std::unique_ptr<DriverProcess> driver =
        Start("apply", {}, {"-plugin-log", dir_ + "/plugin.log"});
    // All three creations are running at the plug-in.
    EXPECT_TRUE(WaitUntil([this] { return standin_->instance_count() == 3; }));
    return driver;
  }
};

TEST_F(InterruptTest, InterruptSaysWhatItWaitsForAndEveryInstanceIsRecorded) {
  struct Case {
    const char* what;
    int signo;
    bool group;
    int count;  // sent 0.5 s apart
  };
  const Case cases[] = {
      {"Ctrl-C", SIGINT, true, 1},
      {"two Ctrl-C", SIGINT, true, 2},
      {"SIGTERM", SIGTERM, false, 1},
      {"SIGHUP", SIGHUP, false, 1},
      {"SIGTERM to the process group", SIGTERM, true, 1},
      {"SIGHUP to the process group", SIGHUP, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(state_);
    const size_t before = standin_->instance_count();
    std::unique_ptr<DriverProcess> driver =
        Start("apply", {}, {"-plugin-log", dir_ + "/plugin.log"});
    ASSERT_TRUE(WaitUntil([&] { return standin_->instance_count() == before + 3; }));
    driver->Signal(c.signo, c.group);
    const auto sent = std::chrono::steady_clock::now();
    // Within a second: stopping, how many creations wait, how long, how far.
    ASSERT_TRUE(
        WaitUntil([&] { return driver->OutHas("Interrupt again"); }, std::chrono::seconds(1)))
        << driver->Output();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
    const std::string notice = driver->Out();
    EXPECT_NE(notice.find("Interrupt received: stopping gracefully. No new operation starts.\n"
                          "3 creation(s) still wait for their instance's address (the longest "
                          "may take up to "),
              std::string::npos)
        << notice;
    for (const char* name : {"n0", "n1", "n2"}) {
      EXPECT_NE(notice.find(std::string("  mireval_instance.") + name + ": creating, "),
                std::string::npos)
          << notice;
    }
    if (c.count == 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      driver->Signal(c.signo, c.group);
      ASSERT_TRUE(WaitUntil([&] { return driver->OutHas("Interrupt once more to abandon them"); }))
          << driver->Output();
    }
    EXPECT_EQ(driver->Finish(), 1) << driver->Output();
    EXPECT_TRUE(driver->ErrHas("Error: interrupted; 0 operation(s) not started."))
        << driver->Output();
    EXPECT_EQ(standin_->instance_count(), before + 3);
    EXPECT_EQ(Orphans(IdsIn(state_), before), (std::map<std::string, std::string>{}))
        << driver->Output();
  }
  // The plug-in runs in a process group of its own: the signals sent to the
  // driver's group never reached it, and its log was kept.
  const std::string log = ReadFile(dir_ + "/plugin.log");
  EXPECT_NE(log.find("Waiting to get external ip"), std::string::npos) << log;
  EXPECT_EQ(log.find("received interrupt signal"), std::string::npos) << log;
}

TEST_F(InterruptTest, OnlyAThirdInterruptAbandonsTheWaitingCreationsNamingThem) {
  std::unique_ptr<DriverProcess> driver = StartApply();
  driver->Signal(SIGINT, true);
  ASSERT_TRUE(WaitUntil([&] { return driver->OutHas("stopping gracefully"); }));
  driver->Signal(SIGINT, true);
  ASSERT_TRUE(WaitUntil([&] { return driver->OutHas("Interrupt once more"); })) << driver->Output();
  const std::string warning = driver->Out();
  EXPECT_NE(warning.find("Interrupt received again: 3 creation(s) still wait for their address. "
                         "Their instances exist at the service\nalready; exiting now would leave "
                         "them unrecorded in the state:\n"),
            std::string::npos)
      << warning;
  EXPECT_NE(warning.find("  mireval_instance.n1 (name \"n1\")\n"), std::string::npos) << warning;
  // The second interrupt did not end the driver.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(driver->Running());
  driver->Signal(SIGINT, true);
  EXPECT_EQ(driver->Finish(), 130) << driver->Output();
  // The plug-in was ended too.
  EXPECT_TRUE(WaitUntil([&] { return !driver->GroupAlive(); }, std::chrono::seconds(5)));
  const std::string err = driver->Err();
  std::map<std::string, std::string> orphans = Orphans(IdsIn(state_));
  EXPECT_EQ(orphans.size(), 3u);
  // Each abandoned creation is named with its address and its instance's name.
  for (const auto& [id, name] : orphans) {
    EXPECT_NE(err.find("  mireval_instance." + name + " (creating, name \"" + name + "\")\n"),
              std::string::npos)
        << err;
  }
}

TEST_F(InterruptTest, PluginLogIsWrittenAsItComesAndAfterTfLog) {
  setenv("TF_LOG", "info", 1);
  setenv("TF_LOG_PATH", (dir_ + "/tf.log").c_str(), 1);
  std::unique_ptr<DriverProcess> driver = StartApply();
  unsetenv("TF_LOG");
  unsetenv("TF_LOG_PATH");
  // While the creations wait, their log lines are already in both files.
  ASSERT_TRUE(WaitUntil([&] {
    return ReadFile(dir_ + "/tf.log").find("[INFO] Waiting to get external ip") !=
               std::string::npos &&
           ReadFile(dir_ + "/plugin.log").find("[INFO] Waiting to get external ip") !=
               std::string::npos;
  })) << driver->Output();
  EXPECT_TRUE(driver->Running());
  EXPECT_EQ(driver->Finish(), 0) << driver->Output();
  // -plugin-log takes every line, TF_LOG=info those of INFO and above.
  EXPECT_NE(ReadFile(dir_ + "/plugin.log").find("[DEBUG] plugin: plugin address"),
            std::string::npos);
  EXPECT_EQ(ReadFile(dir_ + "/tf.log").find("[DEBUG]"), std::string::npos);
}

TEST_F(InterruptTest, ClosedStandardOutputNeverEndsTheDriver) {
  SpawnOptions options;
  options.close_stdout = true;
  std::unique_ptr<DriverProcess> driver = Start("apply", options);
  EXPECT_EQ(driver->Finish(), 0) << driver->Output();
  EXPECT_EQ(IdsIn(state_).size(), 3u);
  EXPECT_EQ(Orphans(IdsIn(state_)), (std::map<std::string, std::string>{}));
}

}  // namespace
}  // namespace mireval::driver
