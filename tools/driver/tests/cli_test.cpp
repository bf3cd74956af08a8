/*
 * Checks how command lines are parsed and where the plug-in is looked for. The parsing tests pass
 * argument lists to ParseCommandLine and compare the resulting fields or the exact error text. The
 * search test builds a temporary folder tree, points HOME into it and installs stub plug-ins one
 * by one, so the order of its steps matters.
 */
#include "driver/cli.h"
#include "support/status_matchers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace mireval::driver {
namespace {

TEST(CommandLineTest, ReadsFlagsInBothSpellings) {
  Result<CommandLine> cl =
      ParseCommandLine({"-config", "c.json", "--state=s.json", "-var", "a=1", "--var=b=x=y",
                        "-input=false", "-plugin-log", "p.log", "apply", "-plugin", "/bin/p"});
  ASSERT_OK(cl);
  EXPECT_EQ(cl->command, "apply");
  EXPECT_EQ(cl->config_path, "c.json");
  EXPECT_EQ(cl->state_path, "s.json");
  EXPECT_EQ(cl->plugin_path, "/bin/p");
  EXPECT_EQ(cl->plugin_log, "p.log");
  // Only the first "=" after the flag name and the first one in the pair separate: "--var=b=x=y"
  // gives name "b" and value "x=y".
  EXPECT_EQ(cl->vars, (std::map<std::string, std::string>{{"a", "1"}, {"b", "x=y"}}));
  EXPECT_FALSE(cl->input);

  Result<CommandLine> defaults = ParseCommandLine({"plan"});
  ASSERT_OK(defaults);
  EXPECT_EQ(defaults->config_path, "main.tf.json");
  EXPECT_EQ(defaults->state_path, "terraform.tfstate.json");
  EXPECT_TRUE(defaults->input);
}

// The messages are compared whole, so rewording one in the parser means changing it here as well.
TEST(CommandLineTest, RejectsMalformedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{}, "no command given"},
      {{"deploy"}, "unknown command \"deploy\""},
      {{"plan", "apply"}, "unexpected argument \"apply\""},
      {{"-verbose", "plan"}, "unknown flag -verbose"},
      {{"plan", "-state"}, "-state needs a value"},
      {{"-var", "novalue", "plan"}, "-var takes NAME=VALUE, not \"novalue\""},
      {{"-var", "=1", "plan"}, "-var takes NAME=VALUE, not \"=1\""},
      {{"-input=maybe", "plan"}, "-input takes true or false, not \"maybe\""},
  };
  for (const Case& c : cases) {
    Result<CommandLine> cl = ParseCommandLine(c.args);
    // An assertion, not an expectation, so that the status is not read from a parse that
    // succeeded.
    ASSERT_FALSE(cl.ok()) << c.want;
    EXPECT_EQ(cl.status().message(), c.want);
  }
}

TEST(CommandLineTest, HelpAndVersionNeedNoCommand) {
  struct Case {
    std::vector<std::string> args;
    bool help;
    bool version;
  } cases[] = {
      {{"-h"}, true, false},
      {{"--help"}, true, false},
      {{"-help", "plan"}, true, false},
      {{"--version"}, false, true},
      {{"-version", "-plugin", "/p"}, false, true},
  };
  for (const Case& c : cases) {
    Result<CommandLine> cl = ParseCommandLine(c.args);
    ASSERT_OK(cl) << c.args[0];
    EXPECT_EQ(cl->help, c.help) << c.args[0];
    EXPECT_EQ(cl->version, c.version) << c.args[0];
  }
}

TEST(CommandLineTest, FindPluginPrefersTheDriversPrefixThenTheHostsFolders) {
  // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
  char pattern[] = "/tmp/driver-prefix-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string prefix = pattern;
  const std::string home = prefix + "/home";
  std::filesystem::create_directories(home);
  const char* old_home = getenv("HOME");
  // Copied because the setenv below may invalidate the text getenv returned.
  const std::string saved_home = old_home ? old_home : "";
  setenv("HOME", home.c_str(), 1);
  unsetenv("MIREVAL_PLUGIN");
  // No file is created at this path; the search gets it only as text.
  const std::string self = prefix + "/bin/mireval-host";
  // Creates the parent folders and a script its owner may execute. The stream is a temporary, so
  // the file is closed before its permissions change.
  auto install = [](const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  };
  EXPECT_EQ(FindPlugin(self), "");
  // Each one found is preferred over the ones installed before it.
  for (const std::string& path : {
           // Listed from least to most preferred. Earlier stubs stay in place, so at the third
           // step all three exist and the one under the driver's prefix must win.
           home + "/.terraform.d/plugins/" + InstalledPluginName(),
           home + "/.terraform.d/plugins/" + PluginDirectory() + "/" + InstalledPluginName(),
           prefix + "/bin/../plugins/" + PluginDirectory() + "/" + InstalledPluginName(),
       }) {
    install(path);
    EXPECT_EQ(FindPlugin(self), path);
    // The stub prints nothing when run, so the expected version cannot come from its output.
    EXPECT_EQ(PluginVersion(path, self), DriverVersion()) << path;
  }
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
  std::filesystem::remove_all(prefix);
}

}  // namespace
}  // namespace mireval::driver
