#ifndef MIREVAL_TOOLS_DRIVER_ENGINE_H_
#define MIREVAL_TOOLS_DRIVER_ENGINE_H_

#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_annotations.h"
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

  // Joins the thread that sent "Plugin.Stop", if any.
  ~Engine();

  int Validate();
  int Plan();
  int Apply();
  int Refresh();
  int Destroy();

  // What the caller must do after an interrupt.
  enum class Interruption {
    kStopping,  // the running command ends gracefully by itself
    kExitNow,   // end the process now, after showing InFlight()
  };
  // Called from another thread when the user interrupts. The first interrupt
  // while a command applies or refreshes changes prints that the engine stops
  // gracefully: no further change starts, "Plugin.Stop" is sent, running
  // operations are waited for and recorded, and the command fails. An
  // interrupt before any change started, or a second one, answers kExitNow
  // and nothing further starts. Either way every instance the plug-in
  // returned so far is in the state file when this returns, and each one
  // returned later is written as it is recorded.
  Interruption Interrupt();
  // The operations running now, "<address> (<verb>)", e.g.
  // "mireval_instance.web (creating)", ascending.
  std::vector<std::string> InFlight();

 private:
  enum class Mode { kConfigure, kValidateOnly };
  // Input (when allowed), validation of every block and, for kConfigure, the
  // provider's configuration. Reports every problem; false on any error.
  bool Prepare(Mode mode);
  bool ReportFindings(const Result<Findings>& findings, const std::string& where);
  bool LoadStateFile();
  // A copy of the recorded instances, taken under the lock.
  std::map<std::string, StoredInstance> RecordedInstances() EXCLUDES(mu_);
  // Plans every configured instance (and destroys for recorded instances
  // that are no longer configured, or for all of them when `destroy_all`).
  bool MakePlan(bool destroy_all, std::vector<PlannedChange>* changes);
  // The diff of one configured block against its recorded state (in
  // `change->prior`); the plug-in's error, if any.
  Status PlanOne(const Block& block, PlannedChange* change);
  // Applies the changes concurrently, recording each one as it finishes.
  bool ApplyChanges(std::vector<PlannedChange>* changes, int counts[3]);
  void ApplyOne(PlannedChange* change, bool* ok, int counts[3]);
  void PrintFinished(const std::string& address, const std::string& finished, int64_t seconds);
  // Refreshes one recorded instance and records the answer; false on error.
  bool RefreshOne(const StoredInstance& stored);
  // Marks that changes are being made; false when an interrupt came first.
  bool BeginChanges();
  // Registers an operation about to start; false once stopping.
  bool Enter(const std::string& address, const std::string& verb);
  void Leave(const std::string& address);
  // After the changes: reports how many were never started, when interrupted.
  bool ReportInterruption(size_t not_started);
  // Stores `state` for the instance (an empty state removes it). The file is
  // written in batches while changes run (see SavesWhileChanging), at once
  // after an interrupt.
  void Record(const std::string& type, const std::string& name,
              const framework::InstanceState* state);
  // Writes the state file when records are unsaved.
  void SaveLocked() REQUIRES(mu_);
  // The saver thread: writes once a batch of records is unsaved or the
  // oldest unsaved one waited long enough; makes the last write when told
  // to end.
  void SaveWhenDue() EXCLUDES(mu_);
  void EndSaves() EXCLUDES(mu_);
  class SavesWhileChanging;

  void Print(const std::string& text);
  void PrintError(const Status& error, const std::string& where);

  PluginCalls* const plugin_;
  const Configuration* const config_;
  std::ostream* const out_ PT_GUARDED_BY(mu_);
  const AskFunction ask_;
  const EngineOptions options_;

  std::unique_ptr<framework::ResourceConfig> provider_config_;

  Mutex mu_;
  StateFile state_ GUARDED_BY(mu_);
  bool state_saved_ok_ GUARDED_BY(mu_) = true;
  bool changing_ GUARDED_BY(mu_) = false;  // changes may be under way
  bool stopping_ GUARDED_BY(mu_) = false;  // interrupted, start nothing new
  int interrupts_ GUARDED_BY(mu_) = 0;
  std::map<std::string, std::string> in_flight_ GUARDED_BY(mu_);  // address -> verb
  // Writes of the state: records not in the file yet, since when the oldest
  // of them waits, and whether the saver is to end.
  int unsaved_ GUARDED_BY(mu_) = 0;
  std::chrono::steady_clock::time_point first_unsaved_ GUARDED_BY(mu_);
  bool saves_ending_ GUARDED_BY(mu_) = false;
  CondVar save_due_;                     // the saver waits on it with mu_
  std::thread stopper_ GUARDED_BY(mu_);  // sends "Plugin.Stop"; started once
};

// The block as it travels to the plug-in: Raw as written, Config resolved.
std::unique_ptr<framework::ResourceConfig> ToResourceConfig(const Block& block);

}  // namespace mireval::driver

#endif  // MIREVAL_TOOLS_DRIVER_ENGINE_H_
