// mireval-host end to end: the real plug-in, the service stand-in over HTTPS,
// the password typed on a fed standard input.

#include "driver/run.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/state_file.h"
#include "standin.h"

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
    options.password = "pw";
    standin_ = std::make_unique<standin::ServiceStandin>(options);
    ASSERT_TRUE(standin_->Start().ok());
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
    all.insert(all.end(), args.begin(), args.end());
    std::istringstream in(typed);
    out_.str("");
    std::ostringstream err;
    int status = driver::Run(all, "", in, out_, err);
    err_ = err.str();
    return status;
  }
  bool Printed(const std::string& text) const { return out_.str().find(text) != std::string::npos; }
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
  EXPECT_TRUE(Printed("      + isolated            = \"0\"\n")) << out_.str();
  EXPECT_TRUE(Printed("Plan: 1 to add, 0 to change, 0 to destroy."));
  EXPECT_TRUE(Printed("mireval_instance.web: Creation complete after 2s [id=")) << out_.str();
  StoredInstance web = Web();
  ASSERT_FALSE(web.id.empty());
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

  ASSERT_EQ(Host({"-var", "port=9090", "refresh"}), 0) << out_.str() << err_;
  EXPECT_EQ(Web().id, web.id);

  ASSERT_EQ(Host({"-var", "port=9090", "destroy"}), 0) << out_.str() << err_;
  EXPECT_TRUE(Printed("Destroy complete! Resources: 1 destroyed.")) << out_.str();
  EXPECT_TRUE(LoadState(dir_ + "/state.json").value().instances.empty());
  EXPECT_EQ(standin_->instance(web.id)->status, "stopped");
}

TEST_F(RunTest, TaintedInstanceIsReplaced) {
  ASSERT_EQ(Host({"apply"}), 0) << out_.str() << err_;
  const std::string first_id = Web().id;
  StateFile state = LoadState(dir_ + "/state.json").value();
  state.instances.at("mireval_instance.web").tainted = true;
  ASSERT_TRUE(SaveState(dir_ + "/state.json", &state).ok());

  ASSERT_EQ(Host({"apply"}), 0) << out_.str() << err_;
  EXPECT_TRUE(
      Printed("  # mireval_instance.web is tainted, so must be replaced\n"
              "-/+ resource \"mireval_instance\" \"web\" {\n"))
      << out_.str();
  EXPECT_TRUE(
      Printed("      ~ id                  = \"" + first_id + "\" -> (known after apply)\n"))
      << out_.str();
  EXPECT_TRUE(Printed("Plan: 1 to add, 0 to change, 1 to destroy."));
  EXPECT_TRUE(Printed("Apply complete! Resources: 1 added, 0 changed, 1 destroyed."));
  StoredInstance web = Web();
  EXPECT_NE(web.id, first_id);
  EXPECT_FALSE(web.tainted);
  EXPECT_EQ(standin_->instance(first_id)->status, "stopped");
}

TEST_F(RunTest, PluginErrorsAreShownAsWritten) {
  // A wrong password: the service refuses the creation.
  EXPECT_EQ(Host({"apply"}, "wrong\n"), 1);
  EXPECT_TRUE(
      Printed("Error: creating instance: the service's reply (HTTP 401) carried no "
              "instance id (POST " +
              standin_->url() +
              "instances.xml; the service says \"wrong or missing credentials\"); check "
              "username and password\n\n  with mireval_instance.web\n"))
      << out_.str();
  EXPECT_TRUE(LoadState(dir_ + "/state.json").value().instances.empty());

  // A validation error of the plug-in, with its own text.
  std::ofstream(dir_ + "/main.tf.json")
      << R"({"provider": {"mireval": {"username": "u", "password": "p", "endpoint": "e",
                                      "timeout": "abc", "max_retries": 1}}})";
  EXPECT_EQ(Host({"validate"}), 1);
  EXPECT_TRUE(Printed("Error: timeout: cannot parse '' as int: ")) << out_.str();
}

}  // namespace
}  // namespace mireval::driver
