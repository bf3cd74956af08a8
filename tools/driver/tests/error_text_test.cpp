// What mireval-host says when the files or the plug-in it is given are not
// usable: every text names the file and what is wrong with it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/run.h"

namespace mireval::driver {
namespace {

// A provider block the plug-in accepts without asking and without the service.
constexpr char kValidConfig[] = R"({
  "provider": {"mireval": {"username": "u", "password": "p", "endpoint": "https://127.0.0.1:1/",
                           "timeout": 1, "max_retries": 0}}
})";

// One row of the table: the files to lay out, the extra arguments and the expected outcome. A null
// config or state leaves the file out, which is a different problem from a truncated file: the
// first gives "cannot read the configuration", the second "not valid JSON".
struct Case {
  const char* what;
  const char* config;             // written to DIR/main.tf.json; null: no file
  const char* state;              // written to DIR/state.json; null: no file
  std::vector<std::string> args;  // before the command "plan"; "DIR" is replaced
  int status;
  std::string want;  // a part of the standard error; "DIR" is replaced
};

// Each pass searches again from the start of the text, so dir must not itself contain "DIR", or
// the loop would never end.
std::string Replace(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find("DIR")) != std::string::npos;) text.replace(at, 3, dir);
  return text;
}

// The rows about the state file name this built plug-in, so that a failure to start one cannot
// take the place of the text they look for.
const std::string kPlugin = std::string(MIREVAL_BINARY_DIR) + "/terraform-provider-mireval";

TEST(ErrorTextTest, FilesAndPluginProblemsSayWhereAndWhat) {
  const Case cases[] = {
      {"truncated configuration",
       "{\n  \"provider\": {\n",
       nullptr,
       {},
       1,
       "Error: DIR/main.tf.json: not valid JSON at line 3, column 1: syntax error while parsing "
       "object key - unexpected end of input; expected string literal\n"},
      {"missing configuration",
       nullptr,
       nullptr,
       {},
       1,
       "Error: cannot read the configuration DIR/main.tf.json: No such file or directory\n"},
      {"configuration resolves no variable",
       R"({"provider": {"mireval": {"endpoint": "${var.e}"}}})",
       nullptr,
       {},
       1,
       "Error: DIR/main.tf.json: provider.mireval.endpoint: no value for variable"},
      {"plug-in that does not exist",
       kValidConfig,
       nullptr,
       {"-plugin", "DIR/none"},
       1,
       "\nError: starting DIR/none: No such file or directory\n\n"},
      {"undeclared variable",
       R"({"variable": {"a": {}}})",
       nullptr,
       {"-var", "a=1", "-var", "endpoit=x", "-plugin", "DIR/none"},
       1,
       "\nWarning: -var endpoit=...: DIR/main.tf.json declares no variable \"endpoit\" "
       "(a misspelt name?)\n\nError: starting"},
      {"truncated state",
       kValidConfig,
       "{\n  \"version\": 1,\n",
       {"-plugin", kPlugin},
       1,
       "Error: DIR/state.json: not valid JSON at line 3, column 1: syntax error while parsing "
       "object key - unexpected end of input; expected string literal; the state file was not "
       "changed\n"},
      {"state of another version",
       kValidConfig,
       R"({"version": 4})",
       {"-plugin", kPlugin},
       1,
       "Error: DIR/state.json: state: unsupported version (expected 1); the state file was not "
       "changed\n"},
  };
  for (const Case& c : cases) {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal. Each row gets a new directory and sees no file of an earlier
    // row.
    char pattern[] = "/tmp/driver-errors-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before Run opens it.
    if (c.config) std::ofstream(dir + "/main.tf.json") << c.config;
    if (c.state) std::ofstream(dir + "/state.json") << c.state;
    std::vector<std::string> args = {"-config", dir + "/main.tf.json", "-state",
                                     dir + "/state.json", "-input=false"};
    for (const std::string& a : c.args) args.push_back(Replace(a, dir));
    args.push_back("plan");
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(driver::Run(args, "", in, out, err), c.status) << c.what;
    // The expected part may come from either stream. A part that begins with a newline also
    // demands that something was printed before it.
    const std::string shown = err.str() + out.str();
    EXPECT_NE(shown.find(Replace(c.want, dir)), std::string::npos) << c.what << ":\n" << shown;
    // The prefix must appear once: a text such as "starting DIR/none: starting DIR/none" would
    // mean that two layers both added it.
    EXPECT_EQ(shown.find("starting " + dir + "/none: starting"), std::string::npos) << shown;
    // Holds the driver to its promise that the state file was not changed: the bytes must be those
    // written above, even though the content was rejected.
    if (c.state) {
      std::ifstream kept(dir + "/state.json");
      std::stringstream text;
      text << kept.rdbuf();
      EXPECT_EQ(text.str(), c.state) << c.what;
    }
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace mireval::driver
