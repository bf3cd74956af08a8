#ifndef MIREVAL_TESTS_E2E_PLUGIN_FIXTURE_H_
#define MIREVAL_TESTS_E2E_PLUGIN_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <string_view>

#include "host_client/host.h"
#include "support/status_matchers.h"

namespace mireval::e2e {

using namespace std::chrono_literals;

inline std::string PluginExecutable() { return MIREVAL_BINARY_DIR "/terraform-provider-mireval"; }

// Each test gets its own temporary directory, handed to the plug-in as TMPDIR,
// and removed afterwards with whatever the plug-in left in it.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "mireval-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    tmpdir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(tmpdir_, ignored);
  }

  host::LaunchOptions Options() const {
    host::LaunchOptions options;
    options.executable = PluginExecutable();
    options.tmpdir = tmpdir_;
    return options;
  }

  // Starts the plug-in, connects and dispenses the provider; fails the test
  // otherwise.
  std::unique_ptr<host::Host> Launch() {
    Result<std::unique_ptr<host::Host>> host = host::Host::Launch(Options());
    EXPECT_OK(host);
    return host.ok() ? std::move(*host) : nullptr;
  }

  std::string tmpdir_;
};

// A regular expression for a log line: "YYYY/MM/DD HH:MM:SS ", then `message`
// taken literally, at the start of a line.
inline std::string LogLinePattern(std::string_view message) {
  std::string pattern = "(^|\n)[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  for (char c : message) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

inline bool HasLogLine(std::string_view text, std::string_view message) {
  return std::regex_search(text.begin(), text.end(), std::regex(LogLinePattern(message)));
}

}  // namespace mireval::e2e

#endif  // MIREVAL_TESTS_E2E_PLUGIN_FIXTURE_H_
