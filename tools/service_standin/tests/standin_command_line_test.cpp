// The service-standin executable's command line: flags that print and exit,
// and values it refuses.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/files.h"

namespace mireval::standin {
namespace {

// Runs the built executable as a child process through the shell and checks what a caller sees:
// exit status, standard output and standard error. Both tests walk a table of argument strings,
// pass each to RunStandin and compare the Outcome it returns. Runs share no state, as each
// captures its output in a temporary directory of its own.
struct Outcome {
  int status = -1;  // the exit status; -1 when it did not exit
  std::string out;
  std::string err;
};

using mireval::testing::ReadFile;

// Runs the stand-in with `args`. One that ignores its flags and serves is
// ended by timeout(1) with status 124.
Outcome RunStandin(const std::string& args) {
  std::string dir = (std::filesystem::temp_directory_path() / "standin-cli-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so from here on `dir` names the new directory.
  EXPECT_NE(mkdtemp(dir.data()), nullptr);
  const std::string standin =
      std::string(MIREVAL_BINARY_DIR) + "/tools/service_standin/service-standin";
  // The shell splits `args`: "--port 8443 --help" arrives as three arguments, and the quotes in
  // "--port ''" yield one empty argument.
  int status = std::system(
      ("timeout 10 " + standin + " " + args + " >" + dir + "/out 2>" + dir + "/err </dev/null")
          .c_str());
  Outcome outcome;
  // The raw wait status holds an exit code only after a normal exit; a run ended by a signal gives
  // -1.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = ReadFile(dir + "/out");
  outcome.err = ReadFile(dir + "/err");
  std::filesystem::remove_all(dir);
  return outcome;
}

TEST(StandinCommandLineTest, HelpAndVersionPrintOnStandardOutputAndExitZero) {
  const std::string usage = "usage: service-standin [options]\n";
  const std::string version = "service-standin " MIREVAL_VERSION_TEXT "\n";
  struct Case {
    const char* args;
    std::string printed;  // the start of standard output
  } cases[] = {
      {"-h", usage},         {"-help", usage},
      {"--help", usage},     {"--port 8443 --help", usage},
      {"-version", version}, {"--version", version},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome outcome = RunStandin(c.args);
    EXPECT_EQ(outcome.status, 0);
    // Searching backwards from position 0 can match only there, so this tests a prefix and leaves
    // the text after it free.
    EXPECT_EQ(outcome.out.rfind(c.printed, 0), 0u) << outcome.out;
    EXPECT_EQ(outcome.err, "");
  }
}

// Covers the first port above the range, 65536, and tells an empty value from an absent one.
TEST(StandinCommandLineTest, MalformedValuesAreRefusedWithStatusTwo) {
  struct Case {
    const char* args;
    const char* message;  // the first line of standard error
  } cases[] = {
      {"--port abc", "service-standin: --port: \"abc\" is not a port number (0 to 65535)\n"},
      {"--port=abc", "service-standin: --port: \"abc\" is not a port number (0 to 65535)\n"},
      {"-port 8443x", "service-standin: --port: \"8443x\" is not a port number (0 to 65535)\n"},
      {"--port 65536", "service-standin: --port: \"65536\" is not a port number (0 to 65535)\n"},
      {"--port -1", "service-standin: --port: \"-1\" is not a port number (0 to 65535)\n"},
      {"--port ''", "service-standin: --port: \"\" is not a port number (0 to 65535)\n"},
      {"--reads-before-address two",
       "service-standin: --reads-before-address: \"two\" is not a whole number\n"},
      {"--port", "service-standin: --port needs a value\n"},
      {"--colour red", "service-standin: unknown option --colour\n"},
      {"serve", "service-standin: unknown option serve\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome outcome = RunStandin(c.args);
    EXPECT_EQ(outcome.status, 2);
    // Without a newline, npos + 1 wraps to 0 and the empty prefix fails the comparison.
    EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n') + 1), c.message) << outcome.err;
    EXPECT_NE(outcome.err.find("usage: service-standin"), std::string::npos);
    EXPECT_EQ(outcome.out, "");
  }
}

}  // namespace
}  // namespace mireval::standin
