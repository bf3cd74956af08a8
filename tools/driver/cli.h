#ifndef MIREVAL_TOOLS_DRIVER_CLI_H_
#define MIREVAL_TOOLS_DRIVER_CLI_H_

#include <map>
#include <string>
#include <vector>

#include "common/status.h"

namespace mireval::driver {

// The command line of mireval-host:
//
//   mireval-host [flags] validate|plan|apply|refresh|destroy
//
// Flags (one or two leading dashes; values after "=" or as the next word):
//   -config PATH      configuration file (default main.tf.json)
//   -state PATH       state file (default terraform.tfstate.json)
//   -plugin PATH      the plug-in executable (default: see FindPlugin)
//   -plugin-log PATH  where the plug-in's log lines are written (default:
//                     not kept)
//   -var NAME=VALUE   a variable's value; may be repeated
//   -input=false      never ask on the terminal
//   -h, -help         print the usage (no command needed)
//   -version          print the driver's version and the plug-in's it would run
struct CommandLine {
  std::string command;
  std::string config_path = "main.tf.json";
  std::string state_path = "terraform.tfstate.json";
  std::string plugin_path;
  std::string plugin_log;
  std::map<std::string, std::string> vars;
  bool input = true;
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name. Errors say what is wrong.
Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args);

// The usage text, shown for -help and for a malformed command line.
extern const char kUsage[];

// The driver's version, "0.1.0".
const char* DriverVersion();

// The version of the plug-in at `path`, read from its name
// ("terraform-provider-mireval_v<version>") or from the directory the host
// installs it in (".../<version>/<os>_<arch>/terraform-provider-mireval"); for
// the plug-in of the driver's own build tree (see FindPlugin) the driver's
// version; otherwise "unknown" (the executable does not report one itself).
std::string PluginVersion(const std::string& path, const std::string& self);

// The plug-in executable to run when -plugin is not given, first that exists:
// $MIREVAL_PLUGIN; terraform-provider-mireval at the top of the build tree
// that holds `self` (the driver's own path, <build>/tools/driver/mireval-host);
// then, for an installed driver <prefix>/bin/mireval-host, below the plug-ins
// folders <prefix>/.terraform.d/plugins and <prefix>/plugins, and finally
// below $HOME/.terraform.d/plugins. Below each plug-ins folder:
// linux_<arch>/terraform-provider-mireval_v<version>,
// terraform-provider-mireval_v<version>, and
// <plug-in directory>/terraform-provider-mireval. Empty when none exists.
std::string FindPlugin(const std::string& self);

// Where the host looks for this plug-in below its plug-ins directory:
// "registry.example/mireval/mireval/<version>/<os>_<arch>", the architecture
// of the machine the driver was built on (e.g. linux_amd64).
std::string PluginDirectory();

}  // namespace mireval::driver

#endif  // MIREVAL_TOOLS_DRIVER_CLI_H_
