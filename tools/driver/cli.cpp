/*
 * Turns the driver's arguments into a CommandLine, finds the plug-in executable and tells its
 * version. Parsing stops at the first bad argument and returns the error as a Status. FindPlugin()
 * lists candidate paths in order of preference and takes the first that may be executed.
 * PluginVersion() never runs the plug-in: it reads the version back out of the path, so the folder
 * layouts built in BelowPluginsFolder() and the patterns matched there must change together.
 */
#include "driver/cli.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#ifndef MIREVAL_VERSION
// Used when the build defines no value; it must be a string literal, since it is joined into
// paths.
#define MIREVAL_VERSION "0.0.0"
#endif
#ifndef MIREVAL_OS_ARCH
#define MIREVAL_OS_ARCH "linux_amd64"
#endif

namespace mireval::driver {

const char kUsage[] =
    "usage: mireval-host [flags] validate|plan|apply|refresh|destroy\n"
    "  -config PATH      configuration file (default main.tf.json)\n"
    "  -state PATH       state file (default terraform.tfstate.json)\n"
    "  -plugin PATH      the plug-in executable\n"
    "  -plugin-log PATH  write the plug-in's log lines to PATH\n"
    "  -var NAME=VALUE   set a variable (repeatable)\n"
    "  -input=false      never ask for missing provider values\n"
    "  -h, -help         print this text\n"
    "  -version          print the versions of the driver and of the plug-in it would run\n";

// Flags and the command may come in any order, and a repeated flag overrides the earlier one. Help
// and version requests do not end the parsing, so a later bad argument still gives an error.
Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // An empty argument is handled as a command word, which also keeps arg[0] within the text; it
    // ends as an unknown command.
    if (arg.empty() || arg[0] != '-') {
      if (!out.command.empty()) return Status::Error("unexpected argument \"" + arg + "\"");
      if (arg != "validate" && arg != "plan" && arg != "apply" && arg != "refresh" &&
          arg != "destroy") {
        return Status::Error("unknown command \"" + arg + "\"");
      }
      out.command = arg;
      continue;
    }
    // One dash or two: "-state=x" and "--state=x" both leave "state=x".
    std::string flag = arg.substr(arg.rfind("--", 0) == 0 ? 2 : 1);
    std::string value;
    bool has_value = false;
    // Cuts at the first '=' only, so "-var=A=b=c" leaves "A=b=c" as the value, which is cut again
    // below into A and "b=c".
    if (size_t eq = flag.find('='); eq != std::string::npos) {
      value = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
      has_value = true;
    }
    if (!has_value && (flag == "h" || flag == "help")) {
      out.help = true;
      continue;
    }
    if (!has_value && flag == "version") {
      out.version = true;
      continue;
    }
    // The value counts only when joined by '='. In "-input false" the flag means true and "false"
    // is then refused as an unknown command.
    if (flag == "input") {
      if (has_value && value != "true" && value != "false") {
        return Status::Error("-input takes true or false, not \"" + value + "\"");
      }
      out.input = !has_value || value == "true";
      continue;
    }
    // Tested before a value is fetched, so an unknown flag is reported as such and does not
    // swallow the next argument. It also leaves "var" as the only flag for the final else below.
    if (flag != "config" && flag != "state" && flag != "plugin" && flag != "plugin-log" &&
        flag != "var") {
      return Status::Error("unknown flag -" + flag);
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return Status::Error("-" + flag + " needs a value");
      // Advancing `i` keeps the loop from reading the value again as a command or flag; a value
      // may itself start with a dash.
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
      // The name may not be empty but the value may: "A=" sets A to an empty text.
      if (eq == std::string::npos || eq == 0) {
        return Status::Error("-var takes NAME=VALUE, not \"" + value + "\"");
      }
      out.vars[value.substr(0, eq)] = value.substr(eq + 1);
    }
  }
  if (out.command.empty() && !out.help && !out.version) return Status::Error("no command given");
  return out;
}

const char* DriverVersion() { return MIREVAL_VERSION; }

std::string PluginDirectory() {
  return std::string("registry.example/mireval/mireval/") + MIREVAL_VERSION + "/" + MIREVAL_OS_ARCH;
}

namespace {

constexpr char kPluginName[] = "terraform-provider-mireval";

// <build>/tools/driver/mireval-host -> <build>/terraform-provider-mireval
std::string BuildTreePlugin(const std::string& self) {
  // The ".." parts stay in the result: /b/tools/driver/mireval-host gives
  // /b/tools/driver/../../terraform-provider-mireval. Without a slash in `self` there is no folder
  // to start from.
  size_t slash = self.rfind('/');
  if (slash == std::string::npos) return "";
  return self.substr(0, slash) + "/../../" + kPluginName;
}

// The installed plug-in's file name, as the host's releases find it.
std::string VersionedName() { return std::string(kPluginName) + "_v" + MIREVAL_VERSION; }

// Where an installed plug-in may sit below a plug-ins folder, most specific
// first: <os>_<arch>/<name>_v<version>, <name>_v<version>, and the host's
// <host>/<namespace>/<type>/<version>/<os>_<arch>/<name>.
std::vector<std::string> BelowPluginsFolder(const std::string& plugins) {
  return {plugins + "/" + MIREVAL_OS_ARCH + "/" + VersionedName(), plugins + "/" + VersionedName(),
          plugins + "/" + PluginDirectory() + "/" + kPluginName};
}

// <prefix>/bin/mireval-host -> <prefix>; empty when `self` is not in a bin folder.
std::string InstallPrefix(const std::string& self) {
  std::filesystem::path bin = std::filesystem::path(self).parent_path();
  if (bin.filename() != "bin") return "";
  return bin.parent_path().string();
}

// Accepts "1.2.0-rc1" but not "plugins" or "v1.2.0", so ordinary folder names are not taken for
// versions. The casts are needed because the character tests are undefined for negative values.
bool LooksLikeVersion(const std::string& text) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string PluginVersion(const std::string& path, const std::string& self) {
  std::error_code ec;
  // Compares the files themselves, not the spelling, so ".." parts and symbolic links do not
  // matter. With `ec` a missing file gives false instead of an exception.
  if (!self.empty() && std::filesystem::equivalent(path, BuildTreePlugin(self), ec)) {
    return MIREVAL_VERSION;
  }
  std::filesystem::path p(path);
  const std::string file = p.filename();
  const std::string versioned_prefix = std::string(kPluginName) + "_v";
  // A file named terraform-provider-mireval_v1.2.0 gives "1.2.0".
  if (file.rfind(versioned_prefix, 0) == 0 &&
      LooksLikeVersion(file.substr(versioned_prefix.size())))
    return file.substr(versioned_prefix.size());
  // Otherwise the version is the folder two levels up: <...>/1.2.0/linux_amd64/<name> gives
  // "1.2.0". Requiring '_' in the nearer folder avoids taking a version from an unrelated layout.
  std::string os_arch = p.parent_path().filename();
  std::string version = p.parent_path().parent_path().filename();
  if (os_arch.find('_') != std::string::npos && LooksLikeVersion(version)) return version;
  return "unknown";
}

// The order of the pushes is the order of preference: the environment variable, the build tree,
// the install prefix, then the home folder.
std::string FindPlugin(const std::string& self) {
  std::vector<std::string> candidates;
  if (const char* env = std::getenv("MIREVAL_PLUGIN")) candidates.push_back(env);
  if (std::string built = BuildTreePlugin(self); !built.empty()) candidates.push_back(built);
  // Installed beside the driver: the prefix is the home folder (plug-ins in
  // <prefix>/.terraform.d/plugins) or the host's folder itself (<prefix>/plugins).
  if (std::string prefix = InstallPrefix(self); !prefix.empty()) {
    for (const char* plugins : {"/.terraform.d/plugins", "/plugins"}) {
      for (std::string& path : BelowPluginsFolder(prefix + plugins)) {
        candidates.push_back(std::move(path));
      }
    }
  }
  if (const char* home = std::getenv("HOME")) {
    for (std::string& path : BelowPluginsFolder(std::string(home) + "/.terraform.d/plugins")) {
      candidates.push_back(std::move(path));
    }
  }
  for (const std::string& path : candidates) {
    // A candidate that fails this check, even the one from MIREVAL_PLUGIN, is passed over for the
    // next; an empty result means none passed.
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

}  // namespace mireval::driver
