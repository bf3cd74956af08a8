#ifndef MIREVAL_TOOLS_DRIVER_PLUGIN_CALLS_H_
#define MIREVAL_TOOLS_DRIVER_PLUGIN_CALLS_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "driver/terminal_input.h"
#include "framework/records.h"

namespace mireval::driver {

// What the plug-in answered to a validation: texts as it wrote them.
struct Findings {
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
};

// An answer that may carry a record and an error together (apply, refresh).
// `error` is ok when the plug-in reported none. `replied` is false when the
// call itself failed (no reply came): then `state` says nothing and the
// recorded state must be kept.
struct StateAnswer {
  std::unique_ptr<framework::InstanceState> state;
  Status error;
  bool replied = true;
};
struct DiffAnswer {
  std::unique_ptr<framework::InstanceDiff> diff;  // null: nothing would change
  Status error;
};

// Answers one question the plug-in asks while completing the provider block.
using AskFunction = std::function<Result<std::string>(const Question&)>;

// The provider calls the driver makes, one method per call. A failure of the
// call itself (the connection, the envelope) and an error the plug-in
// reported both arrive as error Status values; the driver shows either.
// Implementations must allow calls from several threads at once: the driver
// applies independent instances concurrently.
class PluginCalls {
 public:
  virtual ~PluginCalls() = default;

  // Lets the plug-in ask for missing provider values through `ask`; returns
  // the block with the answers added.
  virtual Result<std::unique_ptr<framework::ResourceConfig>> Input(
      const framework::ResourceConfig& config, const AskFunction& ask) = 0;
  virtual Result<Findings> Validate(const framework::ResourceConfig& config) = 0;
  virtual Result<Findings> ValidateResource(const std::string& type,
                                            const framework::ResourceConfig& config) = 0;
  virtual Status Configure(const framework::ResourceConfig& config) = 0;
  virtual DiffAnswer Diff(const framework::InstanceInfo& info,
                          const framework::InstanceState* state,
                          const framework::ResourceConfig& config) = 0;
  virtual StateAnswer Apply(const framework::InstanceInfo& info,
                            const framework::InstanceState* state,
                            const framework::InstanceDiff& diff) = 0;
  virtual StateAnswer Refresh(const framework::InstanceInfo& info,
                              const framework::InstanceState& state) = 0;
  // Asks the plug-in to stop what it is doing ("Plugin.Stop"); may be called
  // while other calls run.
  virtual Status Stop() = 0;
};

}  // namespace mireval::driver

#endif  // MIREVAL_TOOLS_DRIVER_PLUGIN_CALLS_H_
