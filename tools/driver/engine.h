#ifndef MIREVAL_TOOLS_DRIVER_ENGINE_H_
#define MIREVAL_TOOLS_DRIVER_ENGINE_H_

// Engine is implemented in four files:
//   engine.cpp             construction, Prepare, output (Print, PrintError,
//                          ReportFindings), planning and the commands;
//   engine_apply.cpp       applying the planned changes (ApplyChanges) and
//                          running any step's operations (RunOperations);
//   engine_interrupts.cpp  interrupts, what they print, the operations in
//                          flight (Interrupt, InFlight, Enter, Leave);
//   engine_state.cpp       loading the state and journal, durable writes
//                          (Commit, Record), the saver thread, the fallback.
// engine_internal.h holds what they share.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_annotations.h"
#include "driver/config.h"
#include "driver/journal.h"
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
  // Where errors and warnings go; null: with the rest of the output.
  std::ostream* errors = nullptr;
  // Where the whole state goes when the state file cannot be written, first
  // that takes it; empty: errored.tfstate.json in the working folder, then in
  // the temporary folder.
  std::vector<std::string> fallback_paths;
  // The longest a creation may wait for its instance's address: the provider
  // reads 90 times, 2 s apart. Shown after an interrupt.
  std::chrono::seconds creation_wait{180};
};

// The host's side of the commands: validates, plans, applies, refreshes and
// destroys the configuration's instances through the plug-in, keeping the
// state file. Every command returns the process exit status (0 success, 1
// failure); messages go to `out`, errors (as the plug-in wrote them) to
// `options.errors`.
//
// Durability: a command first replays the journal beside the state (what a
// killed driver did) into the state. Before its first change it makes sure
// the state can be written; then each creation is journalled before it
// starts and every result before it counts as done, and the state file is
// rewritten in batches and at the end, when the journal is emptied. When a
// write fails no further operation starts, the running ones finish (the
// plug-in is asked to stop) and the whole state goes to a fallback file.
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
  // gracefully, how many creations still wait for their address, how long
  // they may take and how far each is: no further change starts,
  // "Plugin.Stop" is sent, running operations are waited for and recorded,
  // and the command fails. A second one while creations wait warns that
  // their instances would be left unrecorded and that a third abandons them.
  // An interrupt before any change started, a second one while no creation
  // waits, or a third answers kExitNow, and nothing further starts. Either
  // way every instance the plug-in returned so far is in the state file when
  // this returns, and each one returned later is written as it is recorded.
  Interruption Interrupt();
  // The operations running now, "<address> (<verb>)", a creation with its
  // instance's name: "mireval_instance.web (creating, name \"web-1\")";
  // ascending.
  std::vector<std::string> InFlight();

 private:
  enum class Mode { kConfigure, kValidateOnly };
  // Input (when allowed), validation of every block and, for kConfigure, the
  // provider's configuration. Reports every problem; false on any error.
  bool Prepare(Mode mode);
  bool ReportFindings(const Result<Findings>& findings, const std::string& where);
  // Loads the state and replays the journal into it; `keep` writes the
  // result and empties the journal (commands that change the state).
  bool LoadStateFile(bool keep);
  // Before the first change: the state can be written and the journal is
  // open. Prints the error and returns false otherwise.
  bool PrepareWrites();
  // After a step: empties the journal when the state holds everything, or
  // writes the fallback file when a write failed; false then.
  bool FinishWrites() EXCLUDES(mu_);
  // Journals the result, then stores it (nullopt removes the instance).
  void Commit(const std::string& type, const std::string& name,
              const framework::InstanceState* state) EXCLUDES(mu_);
  // A write of the state or the journal failed: start nothing new, ask the
  // plug-in to stop, report once.
  void WriteFailedLocked(const Status& error) REQUIRES(mu_);
  void StartStopperLocked() REQUIRES(mu_);
  std::string InterruptNoticeLocked() REQUIRES(mu_);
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
  // What an operation of a step is registered and reported as: its address,
  // the -ing verb, and a creation's planned instance name (else empty).
  struct Operation {
    std::string address;
    std::string verb;
    std::string name;
  };
  // Runs `count` operations of a step that changes the state, at most
  // kParallelism at a time, while the state is saved in batches: each is
  // registered (Enter) and its progress reported while `run(i)` runs; none
  // starts after an interrupt or a failed write. `finished(i, seconds)` (may
  // be empty) follows each operation that succeeded. True when every one ran
  // and succeeded and the state is saved.
  bool RunOperations(size_t count, const std::function<Operation(size_t)>& describe,
                     const std::function<bool(size_t)>& run,
                     const std::function<void(size_t, int64_t)>& finished = {});
  void ApplyOne(PlannedChange* change, bool* ok, int counts[3]);
  void PrintFinished(const std::string& address, const std::string& finished, int64_t seconds);
  // Refreshes one recorded instance and records the answer; false on error.
  bool RefreshOne(const StoredInstance& stored);
  // Marks that changes are being made; false when an interrupt came first.
  bool BeginChanges();
  // Registers an operation about to start; false once stopping. `name` is
  // the instance's planned name for a creation, else empty.
  bool Enter(const std::string& address, const std::string& verb, const std::string& name = "");
  void Leave(const std::string& address);
  // After the changes: reports how many were never started, when interrupted.
  bool ReportInterruption(size_t not_started);
  // Stores `state` for the instance (an empty state removes it). The file is
  // written in batches while changes run (see SavesWhileChanging), at once
  // after an interrupt.
  void Record(const std::string& address, std::optional<StoredInstance> stored) EXCLUDES(mu_);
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
  // Warnings and errors, to `errors_`.
  void PrintToErrors(const std::string& text) EXCLUDES(mu_);

  PluginCalls* const plugin_;
  const Configuration* const config_;
  std::ostream* const out_ PT_GUARDED_BY(mu_);
  std::ostream* const errors_ PT_GUARDED_BY(mu_);
  const AskFunction ask_;
  const EngineOptions options_;

  std::unique_ptr<framework::ResourceConfig> provider_config_;

  Mutex mu_;
  StateFile state_ GUARDED_BY(mu_);
  bool state_saved_ok_ GUARDED_BY(mu_) = true;
  bool changing_ GUARDED_BY(mu_) = false;  // changes may be under way
  bool stopping_ GUARDED_BY(mu_) = false;  // interrupted, start nothing new
  int interrupts_ GUARDED_BY(mu_) = 0;
  struct Running {
    std::string verb;
    std::string name;  // the planned name of a creation; empty otherwise
    std::chrono::steady_clock::time_point since;
  };
  std::map<std::string, Running> in_flight_ GUARDED_BY(mu_);  // by address
  std::unique_ptr<JournalWriter> journal_;                    // set before the first change
  bool write_failed_ GUARDED_BY(mu_) = false;
  Status write_error_ GUARDED_BY(mu_);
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
