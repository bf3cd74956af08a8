#ifndef MIREVAL_TOOLS_DRIVER_HOST_CALLS_H_
#define MIREVAL_TOOLS_DRIVER_HOST_CALLS_H_

#include "driver/plugin_calls.h"
#include "host_client/provider_client.h"

namespace mireval::driver {

// The driver's calls made on a provider stream of the running plug-in. Errors
// the plug-in reported and failures of the call itself both become error
// Status values with their texts unchanged.
// Thread-safe as the provider client is: calls may come from many threads.
class HostPluginCalls : public PluginCalls {
 public:
  // `provider` is borrowed and must outlive this object.
  explicit HostPluginCalls(host::ProviderClient* provider) : provider_(provider) {}

  Result<std::unique_ptr<framework::ResourceConfig>> Input(const framework::ResourceConfig& config,
                                                           const AskFunction& ask) override;
  Result<Findings> Validate(const framework::ResourceConfig& config) override;
  Result<Findings> ValidateResource(const std::string& type,
                                    const framework::ResourceConfig& config) override;
  Status Configure(const framework::ResourceConfig& config) override;
  DiffAnswer Diff(const framework::InstanceInfo& info, const framework::InstanceState* state,
                  const framework::ResourceConfig& config) override;
  StateAnswer Apply(const framework::InstanceInfo& info, const framework::InstanceState* state,
                    const framework::InstanceDiff& diff) override;
  StateAnswer Refresh(const framework::InstanceInfo& info,
                      const framework::InstanceState& state) override;
  Status Stop() override;

 private:
  host::ProviderClient* const provider_;
};

}  // namespace mireval::driver

#endif  // MIREVAL_TOOLS_DRIVER_HOST_CALLS_H_
