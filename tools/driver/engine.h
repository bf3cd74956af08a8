#ifndef MIREVAL_TOOLS_DRIVER_ENGINE_H_
#define MIREVAL_TOOLS_DRIVER_ENGINE_H_

#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "driver/config.h"
#include "driver/plan.h"
#include "driver/plugin_calls.h"
#include "driver/state_file.h"

namespace mireval::driver {

struct EngineOptions {
  std::string state_path = "terraform.tfstate.json";
  // Whether the plug-in may ask for missing provider values.
  bool input = true;
  // How often a running apply or refresh reports that it is still running.
  std::chrono::milliseconds progress_interval{5000};
};

// The host's side of the commands: validates, plans, applies, refreshes and
// destroys the configuration's instances through the plug-in, keeping the
// state file. Every command returns the process exit status (0 success, 1
// failure); messages go to `out`, errors as the plug-in wrote them.
// Not thread-safe itself; runs the plug-in calls of one step concurrently.
class Engine {
 public:
  // `plugin`, `config`, `out` and `ask` are borrowed and must outlive the
  // engine.
  Engine(PluginCalls* plugin, const Configuration* config, std::ostream* out, AskFunction ask,
         EngineOptions options);

  int Validate();
  int Plan();
  int Apply();
  int Refresh();
  int Destroy();

 private:
  enum class Mode { kConfigure, kValidateOnly };
  // Input (when allowed), validation of every block and, for kConfigure, the
  // provider's configuration. Reports every problem; false on any error.
  bool Prepare(Mode mode);
  bool ReportFindings(const Result<Findings>& findings, const std::string& where);
  bool LoadStateFile();
  // Plans every configured instance (and destroys for recorded instances
  // that are no longer configured, or for all of them when `destroy_all`).
  bool MakePlan(bool destroy_all, std::vector<PlannedChange>* changes);
  // Applies the changes concurrently, saving the state after each one.
  bool ApplyChanges(std::vector<PlannedChange>* changes, int counts[3]);
  void ApplyOne(PlannedChange* change, bool* ok, int counts[3]);
  // Stores `state` for the instance (an empty state removes it) and saves.
  void Record(const std::string& type, const std::string& name,
              const framework::InstanceState* state);

  void Print(const std::string& text);
  void PrintError(const Status& error, const std::string& where);

  PluginCalls* const plugin_;
  const Configuration* const config_;
  std::ostream* const out_;
  const AskFunction ask_;
  const EngineOptions options_;

  std::unique_ptr<framework::ResourceConfig> provider_config_;

  std::mutex mu_;               // guards the members below and writes to *out_
  StateFile state_;             // guarded by mu_
  bool state_saved_ok_ = true;  // guarded by mu_
};

// The block as it travels to the plug-in: Raw as written, Config resolved.
std::unique_ptr<framework::ResourceConfig> ToResourceConfig(const Block& block);

}  // namespace mireval::driver

#endif  // MIREVAL_TOOLS_DRIVER_ENGINE_H_
