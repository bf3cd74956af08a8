#include "driver/cli.h"

#include <unistd.h>

#include <cstdlib>

#ifndef MIREVAL_VERSION
#define MIREVAL_VERSION "0.0.0"
#endif

namespace mireval::driver {

const char kUsage[] =
    "usage: mireval-host [flags] validate|plan|apply|refresh|destroy\n"
    "  -config PATH      configuration file (default main.tf.json)\n"
    "  -state PATH       state file (default terraform.tfstate.json)\n"
    "  -plugin PATH      the plug-in executable\n"
    "  -plugin-log PATH  write the plug-in's log lines to PATH\n"
    "  -var NAME=VALUE   set a variable (repeatable)\n"
    "  -input=false      never ask for missing provider values\n";

Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (arg.empty() || arg[0] != '-') {
      if (!out.command.empty()) return Status::Error("unexpected argument \"" + arg + "\"");
      if (arg != "validate" && arg != "plan" && arg != "apply" && arg != "refresh" &&
          arg != "destroy") {
        return Status::Error("unknown command \"" + arg + "\"");
      }
      out.command = arg;
      continue;
    }
    std::string flag = arg.substr(arg.rfind("--", 0) == 0 ? 2 : 1);
    std::string value;
    bool has_value = false;
    if (size_t eq = flag.find('='); eq != std::string::npos) {
      value = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
      has_value = true;
    }
    if (flag == "input") {
      if (has_value && value != "true" && value != "false") {
        return Status::Error("-input takes true or false, not \"" + value + "\"");
      }
      out.input = !has_value || value == "true";
      continue;
    }
    if (flag != "config" && flag != "state" && flag != "plugin" && flag != "plugin-log" &&
        flag != "var") {
      return Status::Error("unknown flag -" + flag);
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return Status::Error("-" + flag + " needs a value");
      value = args[++i];
    }
    if (flag == "config") {
      out.config_path = value;
    } else if (flag == "state") {
      out.state_path = value;
    } else if (flag == "plugin") {
      out.plugin_path = value;
    } else if (flag == "plugin-log") {
      out.plugin_log = value;
    } else {
      size_t eq = value.find('=');
      if (eq == std::string::npos || eq == 0) {
        return Status::Error("-var takes NAME=VALUE, not \"" + value + "\"");
      }
      out.vars[value.substr(0, eq)] = value.substr(eq + 1);
    }
  }
  if (out.command.empty()) return Status::Error("no command given");
  return out;
}

std::string PluginDirectory() {
  return std::string("registry.example/mireval/mireval/") + MIREVAL_VERSION + "/linux_amd64";
}

std::string FindPlugin(const std::string& self) {
  constexpr char kName[] = "terraform-provider-mireval";
  std::vector<std::string> candidates;
  if (const char* env = std::getenv("MIREVAL_PLUGIN")) candidates.push_back(env);
  if (size_t slash = self.rfind('/'); slash != std::string::npos) {
    // <build>/tools/driver/mireval-host -> <build>/terraform-provider-mireval
    candidates.push_back(self.substr(0, slash) + "/../../" + kName);
  }
  if (const char* home = std::getenv("HOME")) {
    candidates.push_back(std::string(home) + "/.terraform.d/plugins/" + PluginDirectory() + "/" +
                         kName);
  }
  for (const std::string& path : candidates) {
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

}  // namespace mireval::driver
