// mireval-host end to end: the real plug-in, the service stand-in over HTTPS,
// the password typed on a fed standard input.

#include "driver/run.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/cli.h"
#include "driver/state_file.h"
#include "standin.h"
#include "support/status_matchers.h"

namespace mireval::driver {
namespace {

constexpr char kConfig[] = R"({
  "variable": {"port": {"default": "8080"}},
  "provider": {"mireval": {"username": "demo", "endpoint": "${var.endpoint}",
                           "timeout": 10, "max_retries": 0}},
  "resource": {"mireval_instance": {"web": {
      "software_id": "sw", "resource_id": "res", "region_id": "eu", "instance_type_id": "small",
      "isolated": false, "key_pair_id": "kp", "disable_autostop": true,
      "opened_port": "${var.port}", "name": "web-1"}}}
})";

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::StandinOptions options;
    options.username = "demo";
    // Matches the line that Host() types by default; a test that types something else gets its
    // credentials refused.
    options.password = "pw";
    standin_ = std::make_unique<standin::ServiceStandin>(options);
    ASSERT_OK(standin_->Start());
    setenv("SSL_CERT_FILE", standin_->ca_file().c_str(), 1);  // the plug-in inherits it
    char pattern[] = "/tmp/driver-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ + "/main.tf.json") << kConfig;
  }
  void TearDown() override {
    standin_->Stop();
    std::filesystem::remove_all(dir_);
  }

  // Runs one command with `typed` on standard input; the output is kept.
  int Host(std::vector<std::string> args, const std::string& typed = "pw\n") {
    std::vector<std::string> all = {
        "-config", dir_ + "/main.tf.json",
        "-state",  dir_ + "/state.json",
        "-plugin", std::string(MIREVAL_BINARY_DIR) + "/terraform-provider-mireval",
        "-var",    "endpoint=" + standin_->url()};
    // The test's arguments follow the common flags, so the command word stays last, as in "-var
    // port=9090 apply".
    all.insert(all.end(), args.begin(), args.end());
    std::istringstream in(typed);
    // Cleared for each run, so Printed() sees the output of the latest command only.
    out_.str("");
    std::ostringstream err;
    int status = driver::Run(all, "", in, out_, err);
    err_ = err.str();
    return status;
  }
  bool Printed(const std::string& text) const { return out_.str().find(text) != std::string::npos; }
  // Reads the state file anew on each call, so a copy taken earlier can be compared with the state
  // after a later command. It needs a recorded web instance: at() throws without one.
  StoredInstance Web() const {
    return LoadState(dir_ + "/state.json").value().instances.at("mireval_instance.web");
  }

  std::unique_ptr<standin::ServiceStandin> standin_;
  std::string dir_;
  std::ostringstream out_;
  std::string err_;
};

TEST_F(RunTest, WholeLifeOfAnInstance) {
  ASSERT_EQ(Host({"validate"}), 0) << out_.str() << err_;
  EXPECT_TRUE(
      Printed("provider.mireval.password\n"
              "  password used to authenticate with the service provider\n"))
      << out_.str();
  EXPECT_TRUE(Printed("Success! The configuration is valid."));

  ASSERT_EQ(Host({"apply"}), 0) << out_.str() << err_;
  EXPECT_TRUE(Printed("      + external_ip_address = (known after apply)\n")) << out_.str();
  // The configuration says false; the plan shows the boolean in its stored form, "0".
  EXPECT_TRUE(Printed("      + isolated            = \"0\"\n")) << out_.str();
  EXPECT_TRUE(Printed("Plan: 1 to add, 0 to change, 0 to destroy."));
  EXPECT_TRUE(Printed("mireval_instance.web: Creation complete after 2s [id=")) << out_.str();
  StoredInstance web = Web();
  ASSERT_FALSE(web.id.empty());
  // Nine attributes are set in kConfig; the others are filled in during the apply, the external
  // address among them. A change to the resource's attributes changes this count.
  EXPECT_EQ(web.attributes.size(), 12u);
  EXPECT_FALSE(web.attributes.at("external_ip_address").empty());
  EXPECT_EQ(web.attributes.at("opened_port"), "8080");
  EXPECT_EQ(standin_->instance_count(), 1u);

  ASSERT_EQ(Host({"plan"}), 0) << out_.str() << err_;
  EXPECT_TRUE(Printed("No changes. Your infrastructure matches the configuration.")) << out_.str();

  // An in-place update records the new text and sends nothing to the service.
  size_t requests = standin_->requests().size();
  ASSERT_EQ(Host({"-var", "port=9090", "apply"}), 0) << out_.str() << err_;
  EXPECT_TRUE(Printed("      ~ opened_port = \"8080\" -> \"9090\"\n")) << out_.str();
  EXPECT_TRUE(Printed("Plan: 0 to add, 1 to change, 0 to destroy."));
  EXPECT_EQ(Web().attributes.at("opened_port"), "9090");
  EXPECT_EQ(standin_->requests().size(), requests);

  // Variables are not remembered between runs, so the port is passed again; without it the
  // configuration would be back at 8080.
  ASSERT_EQ(Host({"-var", "port=9090", "refresh"}), 0) << out_.str() << err_;
  EXPECT_EQ(Web().id, web.id);

  ASSERT_EQ(Host({"-var", "port=9090", "destroy"}), 0) << out_.str() << err_;
  EXPECT_TRUE(Printed("Destroy complete! Resources: 1 destroyed.")) << out_.str();
  EXPECT_TRUE(LoadState(dir_ + "/state.json").value().instances.empty());
  // Destroying removes the instance from the state but only stops it at the service, where it can
  // still be looked up by its id.
  EXPECT_EQ(standin_->instance(web.id)->status, "stopped");
}

TEST_F(RunTest, TaintedInstanceIsReplaced) {
  ASSERT_EQ(Host({"apply"}), 0) << out_.str() << err_;
  const std::string first_id = Web().id;
  StateFile state = LoadState(dir_ + "/state.json").value();
  // The mark is set by editing the saved state between two runs, so the second apply meets a
  // tainted instance without a creation having failed.
  state.instances.at("mireval_instance.web").tainted = true;
  ASSERT_OK(SaveState(dir_ + "/state.json", &state));

  ASSERT_EQ(Host({"apply"}), 0) << out_.str() << err_;
  EXPECT_TRUE(
      Printed("  # mireval_instance.web is tainted, so must be replaced\n"
              "-/+ resource \"mireval_instance\" \"web\" {\n"))
      << out_.str();
  EXPECT_TRUE(
      Printed("      ~ id                  = \"" + first_id + "\" -> (known after apply)\n"))
      << out_.str();
  // A replacement counts once as an addition and once as a destruction, and not as a change.
  EXPECT_TRUE(Printed("Plan: 1 to add, 0 to change, 1 to destroy."));
  EXPECT_TRUE(Printed("Apply complete! Resources: 1 added, 0 changed, 1 destroyed."));
  StoredInstance web = Web();
  EXPECT_NE(web.id, first_id);
  // The mark belongs to the replaced instance and must not pass to the new one, or each apply
  // would replace it again.
  EXPECT_FALSE(web.tainted);
  EXPECT_EQ(standin_->instance(first_id)->status, "stopped");
}

// Only GET requests are dropped, so the creation itself succeeds and its id is known, while the
// wait for the address fails. The apply returns 1 but still records the instance, tainted, so that
// it isn't lost.
TEST_F(RunTest, CreationWhoseWaitFailedIsReplacedByTheNextPlan) {
  // The service goes away after the creation: every read is dropped.
  standin_->AddFault(standin::Fault().Method("GET").Drop());
  EXPECT_EQ(Host({"apply"}), 1) << out_.str() << err_;
  StoredInstance web = Web();
  EXPECT_FALSE(web.id.empty());
  EXPECT_TRUE(web.tainted);

  // The service answers again, yet the plan still replaces the instance: the mark in the state
  // decides.
  standin_->ClearFaults();
  ASSERT_EQ(Host({"plan"}), 0) << out_.str() << err_;
  EXPECT_TRUE(Printed("  # mireval_instance.web is tainted, so must be replaced\n")) << out_.str();
  EXPECT_TRUE(Printed("Plan: 1 to add, 0 to change, 1 to destroy.")) << out_.str();
}

TEST(RunExitTest, HelpAndVersionPrintAndSucceed) {
  const std::string driver = std::string(MIREVAL_BINARY_DIR) + "/tools/driver/mireval-host";
  const std::string plugin = std::string(MIREVAL_BINARY_DIR) + "/terraform-provider-mireval";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // a part of standard output
    std::string err;  // a part of standard error
  } cases[] = {
      {{"--help"}, 0, "usage: mireval-host [flags] validate|plan|apply|refresh|destroy\n", ""},
      {{"-h"}, 0, "  -version ", ""},
      {{"--version"}, 0, std::string("mireval-host ") + DriverVersion() + "\nplug-in: ", ""},
      {{"--version", "-plugin", "/nowhere/terraform-provider-mireval"},
       0,
       "plug-in: /nowhere/terraform-provider-mireval, version unknown\n",
       ""},
      {{"--bogus"}, 2, "", "mireval-host: unknown flag -bogus\nusage: "},
  };
  // An empty expected text is found in any output, so such a case leaves that stream unchecked.
  // The bogus flag is typed with two dashes and reported with one.
  for (const Case& c : cases) {
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(driver::Run(c.args, driver, in, out, err), c.status) << c.args[0];
    EXPECT_NE(out.str().find(c.out), std::string::npos) << c.args[0] << ": " << out.str();
    EXPECT_NE(err.str().find(c.err), std::string::npos) << c.args[0] << ": " << err.str();
  }
  // The plug-in of the driver's own build tree has the driver's version.
  std::istringstream in;
  std::ostringstream out, err;
  // No -plugin is given, so the plug-in has to be found from the driver's path passed as the
  // second argument.
  ASSERT_EQ(driver::Run({"-version"}, driver, in, out, err), 0);
  EXPECT_NE(out.str().find(", version " + std::string(DriverVersion()) + "\n"), std::string::npos)
      << out.str();
}

TEST(RunExitTest, StandinHelpPrintsItsOptionsAndExits) {
  const std::string standin =
      std::string(MIREVAL_BINARY_DIR) + "/tools/service_standin/service-standin";
  struct Case {
    const char* args;
    int status;
    const char* want;  // a part of what it printed
  } cases[] = {
      {"--help", 0, "  --reads-before-address N"},
      {"-h", 0, "usage: service-standin [options]\n"},
      {"--port", 2, "service-standin: --port needs a value\n"},
      {"--colour red", 2, "service-standin: unknown option --colour\n"},
  };
  for (const Case& c : cases) {
    // A stand-in that ignores the flag and serves is ended by timeout(1): status 124.
    FILE* pipe = popen(("timeout 10 " + standin + " " + c.args + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string printed;
    char buffer[512];
    // Reads to the end before pclose(), so the program can't be stopped by a full or closed pipe
    // before it has printed everything. Both streams arrive here, as the command joins standard
    // error to standard output.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) printed.append(buffer, n);
    int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status)) << c.args;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args << ": " << printed;
    EXPECT_NE(printed.find(c.want), std::string::npos) << c.args << ": " << printed;
  }
}

TEST_F(RunTest, PluginErrorsAreShownAsWritten) {
  // A wrong password: the service refuses the creation.
  // Errors go to standard error only.
  EXPECT_EQ(Host({"apply"}, "wrong\n"), 1);
  // The path follows url() directly, so the expected text relies on url() ending in a slash.
  EXPECT_NE(err_.find("Error: creating instance: the service's reply (HTTP 401) carried no "
                      "instance id (POST " +
                      standin_->url() +
                      "instances.xml; the service says \"wrong or missing credentials\"); check "
                      "username and password\n\n  with mireval_instance.web\n"),
            std::string::npos)
      << err_;
  EXPECT_FALSE(Printed("Error:")) << out_.str();
  // A refused creation leaves nothing in the state, unlike one whose wait failed, which is kept as
  // tainted.
  EXPECT_TRUE(LoadState(dir_ + "/state.json").value().instances.empty());

  // A validation error of the plug-in, with its own text.
  std::ofstream(dir_ + "/main.tf.json")
      << R"({"provider": {"mireval": {"username": "u", "password": "p", "endpoint": "e",
                                      "timeout": "abc", "max_retries": 1}}})";
  // This configuration carries its own password and has no resource, which leaves the provider's
  // settings as the thing to be refused.
  EXPECT_EQ(Host({"validate"}), 1);
  EXPECT_NE(err_.find("Error: timeout: cannot parse '' as int: "), std::string::npos) << err_;
}

}  // namespace
}  // namespace mireval::driver
