// Construction, the preparation and output every command shares, planning
// and the commands; applying, interruption and the state are in the files
// engine.h names.

#include "driver/engine.h"

#include <algorithm>

#include "driver/concurrent.h"
#include "driver/engine_internal.h"

namespace mireval::driver {

using engine_internal::IdNote;
using engine_internal::InfoFor;
using engine_internal::kParallelism;
using framework::InstanceState;

std::unique_ptr<framework::ResourceConfig> ToResourceConfig(const Block& block) {
  auto config = std::make_unique<framework::ResourceConfig>();
  config->Raw = block.raw;
  config->Config = block.config;
  return config;
}

Engine::Engine(PluginCalls* plugin, const Configuration* config, std::ostream* out, AskFunction ask,
               EngineOptions options)
    : plugin_(plugin),
      config_(config),
      out_(out),
      errors_(options.errors != nullptr ? options.errors : out),
      ask_(std::move(ask)),
      options_(std::move(options)) {}

// Destroying a joinable std::thread ends the process, and the stopper still uses plugin_ and
// Print, so it must finish before the members go.
Engine::~Engine() {
  if (stopper_.joinable()) stopper_.join();
}

// Holding mu_ keeps texts from different threads whole. Code that already holds mu_ writes to
// *out_ directly instead of calling this.
void Engine::Print(const std::string& text) {
  MutexLock lock(&mu_);
  *out_ << text;
  out_->flush();
}

void Engine::PrintToErrors(const std::string& text) {
  MutexLock lock(&mu_);
  *errors_ << text;
  errors_->flush();
}

void Engine::PrintError(const Status& error, const std::string& where) {
  std::string text = "\nError: " + error.message() + "\n";
  if (!where.empty()) text += "\n  with " + where + "\n";
  PrintToErrors(text + "\n");
}

bool Engine::ReportFindings(const Result<Findings>& findings, const std::string& where) {
  if (!findings.ok()) {
    PrintError(findings.status(), where);
    return false;
  }
  for (const std::string& warning : findings->warnings) {
    PrintToErrors("\nWarning: " + warning + "\n\n  with " + where + "\n\n");
  }
  for (const std::string& error : findings->errors) PrintError(Status::Error(error), where);
  return findings->errors.empty();
}

bool Engine::Prepare(Mode mode) {
  // Used when the configuration has no provider block: the plug-in still gets an empty
  // configuration, and messages still name provider.mireval.
  Block empty_provider;
  empty_provider.type = kProviderName;
  const Block& provider = config_->provider ? *config_->provider : empty_provider;
  provider_config_ = ToResourceConfig(provider);
  if (options_.input) {
    Result<std::unique_ptr<framework::ResourceConfig>> completed =
        plugin_->Input(*provider_config_, ask_);
    if (!completed.ok()) {
      PrintError(completed.status(), provider.Address());
      return false;
    }
    provider_config_ = std::move(*completed);
  }
  // A failure here does not return yet, so that one run shows the resource findings as well.
  bool ok = ReportFindings(plugin_->Validate(*provider_config_), provider.Address());
  // The blocks are validated concurrently and reported in their order.
  const std::vector<Block>& blocks = config_->resources;
  // One slot per block, made in advance, so each worker writes only its own element and needs no
  // lock.
  std::vector<Result<Findings>> findings(blocks.size(), Findings());
  ForEachConcurrently(blocks.size(), kParallelism, [&](size_t i) {
    findings[i] = plugin_->ValidateResource(blocks[i].type, *ToResourceConfig(blocks[i]));
  });
  for (size_t i = 0; i < blocks.size(); ++i) {
    // ReportFindings stands to the left of &&, so it runs and prints even when ok is already
    // false.
    ok = ReportFindings(findings[i], blocks[i].Address()) && ok;
  }
  if (!ok || mode == Mode::kValidateOnly) return ok;
  Status configured = plugin_->Configure(*provider_config_);
  if (!configured.ok()) {
    PrintError(configured, provider.Address());
    return false;
  }
  return true;
}

// Runs on a worker thread and touches only its own change. MakePlan must have set prior first; it
// is null for an instance without a record, and Diff and ActionOf both receive that null.
Status Engine::PlanOne(const Block& block, PlannedChange* change) {
  DiffAnswer answer =
      plugin_->Diff(InfoFor(block.type, block.name), change->prior.get(), *ToResourceConfig(block));
  if (!answer.error.ok()) return answer.error;
  change->diff = std::move(answer.diff);
  change->action = ActionOf(change->prior.get(), change->diff.get());
  return Status::Ok();
}

bool Engine::MakePlan(bool destroy_all, std::vector<PlannedChange>* changes) {
  std::map<std::string, const Block*> configured;
  // With destroy_all the map stays empty, so every recorded instance falls to the later loop that
  // plans destructions.
  if (!destroy_all) {
    for (const Block& block : config_->resources) configured[block.Address()] = &block;
  }
  const std::map<std::string, StoredInstance> recorded = RecordedInstances();
  std::vector<const Block*> blocks;
  std::vector<PlannedChange> planned(configured.size());
  for (const auto& [address, block] : configured) {
    // blocks.size() is the index of the block about to be added, which keeps planned[i] and
    // blocks[i] about the same instance. planned already has its full size, so the pointers handed
    // to the workers stay valid.
    PlannedChange& change = planned[blocks.size()];
    change.type = block->type;
    change.name = block->name;
    if (auto it = recorded.find(address); it != recorded.end()) {
      change.prior = ToInstanceState(it->second);
    }
    blocks.push_back(block);
  }
  // The diffs run concurrently; their errors are reported afterwards in the
  // order of the addresses, so the output does not depend on timing.
  std::vector<Status> errors(blocks.size());
  ForEachConcurrently(blocks.size(), kParallelism,
                      [&](size_t i) { errors[i] = PlanOne(*blocks[i], &planned[i]); });
  bool ok = true;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (errors[i].ok()) {
      changes->push_back(std::move(planned[i]));
      continue;
    }
    PrintError(errors[i], blocks[i]->Address());
    ok = false;
  }
  for (const auto& [address, stored] : recorded) {
    if (configured.count(address)) continue;
    PlannedChange change;
    change.type = stored.type;
    change.name = stored.name;
    change.prior = ToInstanceState(stored);
    change.diff = DestroyDiff();
    change.action = Action::kDestroy;
    changes->push_back(std::move(change));
  }
  // Destructions were appended after the configured instances: with a.x and c.z configured and b.y
  // only recorded, the list is a.x, c.z, b.y until this puts b.y second.
  std::sort(changes->begin(), changes->end(), [](const PlannedChange& a, const PlannedChange& b) {
    return a.Address() < b.Address();
  });
  return ok;
}

int Engine::Validate() {
  if (!Prepare(Mode::kValidateOnly)) return 1;
  Print("Success! The configuration is valid.\n");
  return 0;
}

int Engine::Plan() {
  if (!Prepare(Mode::kConfigure) || !LoadStateFile(false)) return 1;
  std::vector<PlannedChange> changes;
  bool ok = MakePlan(false, &changes);
  if (!ok) return 1;
  Print(RenderPlan(changes));
  return 0;
}

int Engine::Apply() {
  if (!Prepare(Mode::kConfigure) || !LoadStateFile(true)) return 1;
  std::vector<PlannedChange> changes;
  if (!MakePlan(false, &changes)) return 1;
  Print(RenderPlan(changes) + "\n");
  int counts[3] = {0, 0, 0};
  bool ok = ApplyChanges(&changes, counts);
  if (!ok) return 1;
  Print("\nApply complete! Resources: " + std::to_string(counts[0]) + " added, " +
        std::to_string(counts[1]) + " changed, " + std::to_string(counts[2]) + " destroyed.\n");
  return 0;
}

int Engine::Destroy() {
  if (!Prepare(Mode::kConfigure) || !LoadStateFile(true)) return 1;
  std::vector<PlannedChange> changes;
  if (!MakePlan(true, &changes)) return 1;
  Print(RenderPlan(changes) + "\n");
  int counts[3] = {0, 0, 0};
  bool ok = ApplyChanges(&changes, counts);
  if (!ok) return 1;
  Print("\nDestroy complete! Resources: " + std::to_string(counts[2]) + " destroyed.\n");
  return 0;
}

int Engine::Refresh() {
  if (!Prepare(Mode::kConfigure) || !LoadStateFile(true)) return 1;
  std::vector<StoredInstance> recorded;
  for (const auto& [address, stored] : RecordedInstances()) recorded.push_back(stored);
  const bool ok = RunOperations(
      recorded.size(),
      [&](size_t i) {
        return Operation{recorded[i].Address(), "refreshing", ""};
      },
      [&](size_t i) { return RefreshOne(recorded[i]); });
  if (!ok) return 1;
  MutexLock lock(&mu_);
  *out_ << "\nRefresh complete: " << state_.instances.size() << " instance(s) in the state.\n";
  return 0;
}

bool Engine::RefreshOne(const StoredInstance& stored) {
  const std::string address = stored.Address();
  Print(address + ": Refreshing state..." + IdNote(stored.id) + "\n");
  std::unique_ptr<InstanceState> prior = ToInstanceState(stored);
  StateAnswer answer = plugin_->Refresh(InfoFor(stored.type, stored.name), *prior);
  if (!answer.error.ok()) {
    // The recorded state stays unless the plug-in returned one beside the error.
    if (answer.replied && answer.state) Commit(stored.type, stored.name, answer.state.get());
    PrintError(answer.error, address);
    return false;
  }
  Commit(stored.type, stored.name, answer.state.get());
  if (framework::StateEmpty(answer.state.get())) {
    Print(address + ": no longer exists; removed from the state\n");
    return true;
  }
  const auto& after = answer.state->Attributes;
  for (const auto& [key, value] : stored.attributes) {
    std::string now = after && after->count(key) ? after->at(key) : "";
    if (now != value) Print("  " + key + ": \"" + value + "\" -> \"" + now + "\"\n");
  }
  if (after) {
    for (const auto& [key, value] : *after) {
      if (!stored.attributes.count(key)) Print("  " + key + ": \"\" -> \"" + value + "\"\n");
    }
  }
  return true;
}

}  // namespace mireval::driver
