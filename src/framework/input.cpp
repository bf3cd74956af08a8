// Input: the interactive completion of the provider configuration. The host
// is asked for every text attribute that is neither optional nor deprecated,
// has no default and is missing from the raw configuration.

#include "framework/schema.h"

#include <memory>
#include <string>
#include <utility>

namespace mireval::framework {

Result<std::unique_ptr<ResourceConfig>> Provider::Input(UIInput* input,
                                                        std::unique_ptr<ResourceConfig> config) {
  if (config == nullptr) config = std::make_unique<ResourceConfig>();
  // Schema is ordered by name, which is ascending byte order.
  for (const auto& [key, s] : Schema) {
    if (s.Optional || !s.Deprecated.empty() || config->GetRaw(key)) continue;
    Result<Value> def = s.DefaultValue();
    if (!def.ok()) return Status::Error(key + ": " + def.status().message());
    if (!def->is_none()) continue;
    if (s.Type != TypeString) continue;
    if (input == nullptr) return Status::Error(key + ": no input channel to ask for the value");
    InputOpts opts{
        .Id = key, .Query = key, .Description = s.Description, .Default = s.InputDefault};
    Result<std::string> answer = input->Input(opts);
    if (!answer.ok()) return Status::Error(key + ": " + answer.status().message());
    if (!config->Config) config->Config = std::map<std::string, Value>();
    (*config->Config)[key] = Value::String(std::move(*answer));
  }
  return config;
}

}  // namespace mireval::framework
