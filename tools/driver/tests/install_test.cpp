// The installed layout: `cmake --install` of this build puts the plug-in where
// the host releases that load it look, under the name they look for, and the
// installed driver finds it there.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "driver/cli.h"
#include "support/files.h"

namespace mireval::driver {
namespace {

namespace fs = std::filesystem;

// Runs `command` through the shell; returns its exit status and its standard
// output.
std::pair<int, std::string> RunShell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, out};
  std::array<char, 512> buffer;
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(prefix_.empty()); }

  int Install(const std::string& component) {
    return RunShell(std::string("'") + MIREVAL_CMAKE_COMMAND + "' --install '" +
                    MIREVAL_BINARY_DIR + "' --strip --component " + component + " --prefix '" +
                    prefix_.string() + "' >/dev/null")
        .first;
  }

  mireval::testing::TempDir temp_{"mireval-install."};
  const fs::path prefix_ = temp_.path();
};

TEST_F(InstallTest, PluginGoesToTheArchitectureFolderUnderItsVersionedName) {
  ASSERT_EQ(Install("plugin"), 0);
  const fs::path plugin = prefix_ / "plugins" / PluginDirectory() / InstalledPluginName();
  EXPECT_EQ(InstalledPluginName(), std::string("terraform-provider-mireval_v") + MIREVAL_VERSION);
  EXPECT_EQ(PluginDirectory().rfind("linux_", 0), 0u) << PluginDirectory();
  struct stat st {};
  ASSERT_EQ(stat(plugin.c_str(), &st), 0) << plugin;
  EXPECT_TRUE(st.st_mode & S_IXUSR) << plugin;
  // Stripped: well below the size of the build's own executable.
  const uintmax_t built =
      fs::file_size(fs::path(MIREVAL_BINARY_DIR) / "terraform-provider-mireval");
  EXPECT_LT(fs::file_size(plugin), built);
  // Nothing else lands in the plug-ins directory: the host would try to load it.
  size_t entries = 0;
  for (const auto& entry : fs::recursive_directory_iterator(prefix_ / "plugins")) {
    if (entry.is_regular_file()) ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST_F(InstallTest, InstalledDriverRunsThePluginInstalledUnderItsPrefix) {
  ASSERT_EQ(Install("plugin"), 0);
  ASSERT_EQ(Install("driver"), 0);
  // An empty home and no $MIREVAL_PLUGIN: only the prefix can supply it.
  const fs::path home = prefix_ / "home";
  fs::create_directories(home);
  auto [status, out] =
      RunShell("cd '" + home.string() + "' && env -u MIREVAL_PLUGIN HOME='" + home.string() +
               "' '" + (prefix_ / "bin/mireval-host").string() + "' -version");
  ASSERT_EQ(status, 0) << out;
  const std::string want =
      (prefix_ / "bin/../plugins" / PluginDirectory() / InstalledPluginName()).string() +
      ", version " + MIREVAL_VERSION;
  EXPECT_NE(out.find("plug-in: " + want), std::string::npos) << out;
}

TEST(PluginVersionTest, ComesFromTheInstalledFileName) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/h/.terraform.d/plugins/linux_arm64/terraform-provider-mireval_v0.3.1", "0.3.1"},
      {"/h/.terraform.d/plugins/terraform-provider-mireval_v1.2.0-rc1", "1.2.0-rc1"},
      {"/h/.terraform.d/plugins/linux_amd64/terraform-provider-mireval_v0.1.0_x4", "0.1.0"},
      {"/usr/local/bin/terraform-provider-mireval", "unknown"},
      {"/x/terraform-provider-mireval_vlatest", "unknown"},
      {"/x/terraform-provider-mireval_v", "unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PluginVersion(c.path, "/b/tools/driver/mireval-host"), c.want) << c.path;
  }
}

}  // namespace
}  // namespace mireval::driver
