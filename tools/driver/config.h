#ifndef MIREVAL_TOOLS_DRIVER_CONFIG_H_
#define MIREVAL_TOOLS_DRIVER_CONFIG_H_

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/status.h"
#include "value/value.h"

namespace mireval::driver {

// The name of the one provider this driver runs.
inline constexpr char kProviderName[] = "mireval";

// One block of the configuration, as written and as resolved.
struct Block {
  std::string type;  // the resource type; kProviderName for the provider block
  std::string name;  // the instance name; empty for the provider block
  // The values as written: a value that refers to a variable still holds the
  // reference text ("${var.endpoint}").
  ValueMap raw;
  // The same values with every reference replaced by the variable's text.
  ValueMap config;

  // "mireval_instance.web", or "provider.mireval" for the provider block.
  std::string Address() const;
};

// A configuration file:
//
//   {
//     "variable": { "<name>": { "default": "<text>" }, ... },
//     "provider": { "mireval": { <attributes>, "version": "~> 0.1" } },
//     "resource": { "<type>": { "<name>": { <attributes> }, ... }, ... }
//   }
//
// The provider block's "version" is a release constraint for the host, not an
// attribute: it is dropped. Every section is optional. Inside any text value, "${var.<name>}" is
// replaced by the variable's text and "$${" stands for a literal "${".
struct Configuration {
  std::optional<Block> provider;
  std::vector<Block> resources;              // ascending by Address()
  std::set<std::string> declared_variables;  // the names under "variable"
};

// Where variable values come from, in this order of precedence: values given
// on the command line, the environment variable "TF_VAR_<name>", the
// variable's "default". A variable with none of them is an error.
struct VariableSources {
  std::map<std::string, std::string> given;
  // Looks an environment variable up; nullopt when unset. Defaults to getenv.
  std::function<std::optional<std::string>(const std::string&)> environment;
};

// Parses `text`. Errors name the place ("resource.mireval_instance.web: ...").
Result<Configuration> ParseConfiguration(const std::string& text, const VariableSources& vars);

// Reads and parses the file at `path`. Errors start with the path, or say
// why the file cannot be read.
Result<Configuration> LoadConfiguration(const std::string& path, const VariableSources& vars);

// The names in `given` (values from the command line) that the configuration
// does not declare, ascending: almost always a misspelt name.
std::vector<std::string> UndeclaredVariables(const Configuration& config,
                                             const std::map<std::string, std::string>& given);

}  // namespace mireval::driver

#endif  // MIREVAL_TOOLS_DRIVER_CONFIG_H_
