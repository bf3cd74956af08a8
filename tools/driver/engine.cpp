#include "driver/engine.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "driver/concurrent.h"
#include "driver/progress.h"

namespace mireval::driver {

using framework::InstanceInfo;
using framework::InstanceState;

namespace {

using Clock = std::chrono::steady_clock;

// At most this many plug-in calls of one step run at once.
constexpr int kParallelism = 10;

// The state file is rewritten whole, so writing it per finished instance
// would cost time growing with the square of the instances. It is written
// once a batch of records is unsaved (a tenth of the recorded instances, at
// least kParallelism) or the oldest unsaved record is kSaveDelay old, at the
// end of every step and on every interrupt.
constexpr size_t kSaveBatchFraction = 10;
constexpr auto kSaveDelay = std::chrono::seconds(1);

size_t SaveBatch(size_t recorded) {
  return std::max(static_cast<size_t>(kParallelism), recorded / kSaveBatchFraction);
}

InstanceInfo InfoFor(const std::string& type, const std::string& name) {
  InstanceInfo info;
  info.Id = type + "." + name;
  info.ModulePath = {"root"};
  info.Type = type;
  return info;
}

struct Wording {
  const char* starting;  // "Creating..."
  const char* running;   // "creating" (progress lines)
  const char* finished;  // "Creation complete"
};

Wording WordingFor(Action action) {
  switch (action) {
    case Action::kCreate:
      return {"Creating...", "creating", "Creation complete"};
    case Action::kUpdate:
      return {"Modifying...", "modifying", "Modifications complete"};
    case Action::kDestroy:
      return {"Destroying...", "destroying", "Destruction complete"};
    case Action::kReplace:
      return {"Replacing...", "replacing", "Replacement complete"};
    case Action::kNone:
      break;
  }
  return {"", "", ""};
}

std::string IdNote(const std::string& id) { return id.empty() ? "" : " [id=" + id + "]"; }

bool Creates(Action action) { return action == Action::kCreate || action == Action::kReplace; }

// The instance's `name` as the diff plans it; empty when it plans none.
std::string PlannedName(const framework::InstanceDiff& diff) {
  if (!diff.Attributes) return "";
  auto it = diff.Attributes->find("name");
  return it == diff.Attributes->end() || !it->second ? "" : it->second->New;
}

std::string NameNote(const std::string& name) { return " (name \"" + name + "\")"; }

// A creation (alone or as part of a replacement) waits for its address.
bool WaitsForAddress(const std::string& verb) { return verb == "creating" || verb == "replacing"; }

int64_t SecondsSince(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - since).count();
}

}  // namespace

// Runs the saver thread while a step records changes; ending it writes what
// is still unsaved, before the step reports whether the state was saved.
class Engine::SavesWhileChanging {
 public:
  explicit SavesWhileChanging(Engine* engine)
      : engine_(engine), saver_([engine] { engine->SaveWhenDue(); }) {}
  ~SavesWhileChanging() {
    engine_->EndSaves();
    saver_.join();
  }
  SavesWhileChanging(const SavesWhileChanging&) = delete;
  SavesWhileChanging& operator=(const SavesWhileChanging&) = delete;

 private:
  Engine* const engine_;
  std::thread saver_;
};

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

Engine::~Engine() {
  if (stopper_.joinable()) stopper_.join();
}

Engine::Interruption Engine::Interrupt() {
  MutexLock lock(&mu_);
  ++interrupts_;
  stopping_ = true;
  size_t creations = 0;
  for (const auto& [address, op] : in_flight_) creations += WaitsForAddress(op.verb);
  // Told before the state is written, which may take a while on a slow disk.
  if (interrupts_ == 1 && changing_) {
    *out_ << InterruptNoticeLocked();
    out_->flush();
  }
  // From now on every record is written at once (see Record); what finished
  // before is written here, so a caller that exits at once loses nothing the
  // plug-in returned.
  SaveLocked();
  if (!changing_) return Interruption::kExitNow;
  if (interrupts_ == 1) {
    // The call may take a while; the watcher that called us must stay free
    // to take a second interrupt.
    StartStopperLocked();
    return Interruption::kStopping;
  }
  if (interrupts_ == 2 && creations > 0) {
    *out_ << "\nInterrupt received again: " << creations
          << " creation(s) still wait for their address. Their instances exist at the service\n"
             "already; exiting now would leave them unrecorded in the state:\n";
    for (const auto& [address, op] : in_flight_) {
      if (WaitsForAddress(op.verb)) *out_ << "  " << address << NameNote(op.name) << "\n";
    }
    *out_ << "Interrupt once more to abandon them and exit; otherwise the driver ends by itself\n"
             "once their waits are over.\n";
    out_->flush();
    return Interruption::kStopping;
  }
  return Interruption::kExitNow;
}

std::string Engine::InterruptNoticeLocked() {
  std::string text = "\nInterrupt received: stopping gracefully. No new operation starts.\n";
  int64_t longest = 0;
  std::string lines;
  size_t creations = 0;
  for (const auto& [address, op] : in_flight_) {
    const int64_t elapsed = SecondsSince(op.since);
    lines += "  " + address + ": " + op.verb + ", " + std::to_string(elapsed) + "s elapsed\n";
    if (!WaitsForAddress(op.verb)) continue;
    ++creations;
    longest = std::max<int64_t>(longest, options_.creation_wait.count() - elapsed);
  }
  if (creations > 0) {
    text += std::to_string(creations) +
            " creation(s) still wait for their instance's address (the longest may take up to " +
            std::to_string(longest) + "s more: a creation waits at most " +
            std::to_string(options_.creation_wait.count()) +
            "s, plus the service's answers).\nThe state is written as each one ends.";
  } else {
    text += "The running operations are asked to stop and waited for, then the state is written.";
  }
  text += in_flight_.empty() ? "\n" : " Running now:\n" + lines;
  text += creations > 0 ? "Interrupt again to hear what exiting now would leave behind.\n"
                        : "Interrupt again to exit at once.\n";
  return text;
}

void Engine::StartStopperLocked() {
  if (stopper_.joinable()) return;
  stopper_ = std::thread([this] {
    Status stopped = plugin_->Stop();
    if (!stopped.ok()) {
      PrintToErrors("\nWarning: asking the plug-in to stop: " + stopped.message() + "\n");
    }
  });
}

std::vector<std::string> Engine::InFlight() {
  MutexLock lock(&mu_);
  std::vector<std::string> running;
  for (const auto& [address, op] : in_flight_) {
    running.push_back(address + " (" + op.verb +
                      (WaitsForAddress(op.verb) ? ", name \"" + op.name + "\"" : "") + ")");
  }
  return running;
}

bool Engine::BeginChanges() {
  MutexLock lock(&mu_);
  if (stopping_) return false;
  changing_ = true;
  return true;
}

bool Engine::Enter(const std::string& address, const std::string& verb, const std::string& name) {
  MutexLock lock(&mu_);
  if (stopping_) return false;
  in_flight_[address] = Running{verb, name, Clock::now()};
  return true;
}

void Engine::Leave(const std::string& address) {
  MutexLock lock(&mu_);
  in_flight_.erase(address);
}

bool Engine::ReportInterruption(size_t not_started) {
  MutexLock lock(&mu_);
  if (!stopping_) return true;
  if (interrupts_ == 0) {
    *errors_ << "\nError: " << not_started
             << " operation(s) not started: the state could not be written.\n\n";
  } else {
    *errors_ << "\nError: interrupted; " << not_started
             << " operation(s) not started. The state holds every instance the plug-in "
                "returned.\n\n";
  }
  errors_->flush();
  return false;
}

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
  bool ok = ReportFindings(plugin_->Validate(*provider_config_), provider.Address());
  // The blocks are validated concurrently and reported in their order.
  const std::vector<Block>& blocks = config_->resources;
  std::vector<Result<Findings>> findings(blocks.size(), Findings());
  ForEachConcurrently(blocks.size(), kParallelism, [&](size_t i) {
    findings[i] = plugin_->ValidateResource(blocks[i].type, *ToResourceConfig(blocks[i]));
  });
  for (size_t i = 0; i < blocks.size(); ++i) {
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

bool Engine::LoadStateFile(bool keep) {
  Result<StateFile> state = LoadState(options_.state_path);
  if (!state.ok()) {
    PrintError(state.status(), "");
    return false;
  }
  const std::string journal_path = JournalPath(options_.state_path);
  Result<JournalContents> journal = ReadJournal(journal_path);
  if (!journal.ok()) {
    PrintError(journal.status(), "");
    return false;
  }
  if (!journal->unfinished.empty()) {
    std::string text =
        "\nWarning: the last command on " + options_.state_path +
        " ended while these creations were running. Each may have left an instance at the\n"
        "service that no state records; look for it there by its name:\n";
    for (const StartedCreation& c : journal->unfinished) {
      text += "  " + c.address + NameNote(c.name) + "\n";
    }
    PrintToErrors(text + "\n");
  }
  FoldJournal(*journal, &*state);
  if (keep && !journal->empty()) {
    // The state takes what the journal holds before the journal is emptied;
    // a crash in between replays the same results again, which changes nothing.
    Status saved = SaveState(options_.state_path, &*state);
    Result<std::unique_ptr<JournalWriter>> writer =
        saved.ok() ? JournalWriter::Open(journal_path) : saved;
    Status cleared = writer.ok() ? (*writer)->Clear() : writer.status();
    if (!cleared.ok()) {
      PrintError(Status::Error(cleared.message() + "; nothing was changed at the service"), "");
      return false;
    }
  }
  MutexLock lock(&mu_);
  state_ = std::move(*state);
  return true;
}

bool Engine::PrepareWrites() {
  Status writable = CheckStateWritable(options_.state_path);
  Result<std::unique_ptr<JournalWriter>> journal =
      writable.ok() ? JournalWriter::Open(JournalPath(options_.state_path)) : writable;
  if (!journal.ok()) {
    PrintError(Status::Error(journal.status().message() + "; nothing was changed at the service"),
               "");
    return false;
  }
  journal_ = std::move(*journal);
  return true;
}

bool Engine::FinishWrites() {
  MutexLock lock(&mu_);
  if (!write_failed_) {
    Status cleared = journal_ ? journal_->Clear() : Status::Ok();
    if (!cleared.ok()) *errors_ << "\nWarning: " << cleared.message() << "\n";
    return true;
  }
  std::vector<std::string> paths = options_.fallback_paths;
  if (paths.empty()) {
    std::error_code ec;
    paths.push_back("errored.tfstate.json");
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (!ec) paths.push_back((temp / "errored.tfstate.json").string());
  }
  std::string tried;
  for (const std::string& path : paths) {
    StateFile copy = state_;
    Status saved = SaveState(path, &copy);
    if (saved.ok()) {
      *errors_ << "\nError: " << write_error_.message()
               << ". No operation started after that. The whole state (" << state_.instances.size()
               << " instance(s)) is in " << path << ": put it in place of " << options_.state_path
               << " once that can be written.\n\n";
      errors_->flush();
      return false;
    }
    tried += "\n  " + saved.message();
  }
  *errors_ << "\nError: " << write_error_.message()
           << ". No operation started after that, and no fallback file could be written:" << tried
           << "\nThe whole state follows; keep it as " << options_.state_path << ":\n"
           << SerializeState(state_) << "\n";
  errors_->flush();
  return false;
}

void Engine::WriteFailedLocked(const Status& error) {
  state_saved_ok_ = false;
  if (write_failed_) return;
  write_failed_ = true;
  write_error_ = error;
  stopping_ = true;
  *errors_ << "\nError: " << error.message()
           << "\nNo new operation starts; the running ones are asked to stop and waited for.\n";
  errors_->flush();
  StartStopperLocked();
}

void Engine::Commit(const std::string& type, const std::string& name, const InstanceState* state) {
  std::optional<StoredInstance> stored;
  if (state != nullptr && !state->Empty()) stored = FromInstanceState(type, name, *state);
  if (journal_) {
    Status journalled = journal_->Finished(type + "." + name, stored ? &*stored : nullptr);
    if (!journalled.ok()) {
      MutexLock lock(&mu_);
      WriteFailedLocked(journalled);
    }
  }
  Record(type + "." + name, std::move(stored));
}

std::map<std::string, StoredInstance> Engine::RecordedInstances() {
  MutexLock lock(&mu_);
  return state_.instances;
}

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
  if (!destroy_all) {
    for (const Block& block : config_->resources) configured[block.Address()] = &block;
  }
  const std::map<std::string, StoredInstance> recorded = RecordedInstances();
  std::vector<const Block*> blocks;
  std::vector<PlannedChange> planned(configured.size());
  for (const auto& [address, block] : configured) {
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
  std::sort(changes->begin(), changes->end(), [](const PlannedChange& a, const PlannedChange& b) {
    return a.Address() < b.Address();
  });
  return ok;
}

void Engine::Record(const std::string& address, std::optional<StoredInstance> stored) {
  MutexLock lock(&mu_);
  if (!stored) {
    state_.instances.erase(address);
  } else {
    state_.instances[address] = std::move(*stored);
  }
  if (unsaved_++ == 0) first_unsaved_ = Clock::now();
  if (stopping_) {
    SaveLocked();
    return;
  }
  // The saver sleeps until the first record's deadline or a full batch.
  if (unsaved_ == 1 || static_cast<size_t>(unsaved_) >= SaveBatch(state_.instances.size())) {
    save_due_.NotifyOne();
  }
}

void Engine::SaveLocked() {
  if (unsaved_ == 0) return;
  unsaved_ = 0;
  Status saved = SaveState(options_.state_path, &state_);
  if (!saved.ok()) WriteFailedLocked(saved);
}

void Engine::SaveWhenDue() {
  MutexLock lock(&mu_);
  while (!saves_ending_) {
    const Clock::time_point deadline = first_unsaved_ + kSaveDelay;
    const bool batch_full = static_cast<size_t>(unsaved_) >= SaveBatch(state_.instances.size());
    if (unsaved_ > 0 && (batch_full || Clock::now() >= deadline)) {
      SaveLocked();
    } else if (unsaved_ > 0) {
      save_due_.WaitUntil(&mu_, deadline);
    } else {
      save_due_.Wait(&mu_);
    }
  }
  SaveLocked();
  saves_ending_ = false;
}

void Engine::EndSaves() {
  MutexLock lock(&mu_);
  saves_ending_ = true;
  save_due_.NotifyOne();
}

void Engine::ApplyOne(PlannedChange* change, bool* ok, int counts[3]) {
  const std::string address = change->Address();
  const Wording words = WordingFor(change->action);
  const std::string prior_id = change->prior ? change->prior->ID : "";
  Print(address + ": " + words.starting +
        (change->action == Action::kCreate ? "" : IdNote(prior_id)) + "\n");
  // A creation is journalled before it starts: if the driver dies during it,
  // the next command can name what may exist at the service.
  if (journal_ && Creates(change->action)) {
    Status journalled = journal_->Started(address, PlannedName(*change->diff));
    if (!journalled.ok()) {
      MutexLock lock(&mu_);
      WriteFailedLocked(journalled);
      *ok = false;
      return;
    }
  }
  StateAnswer answer =
      plugin_->Apply(InfoFor(change->type, change->name), change->prior.get(), *change->diff);
  // Whatever the plug-in returned, with or without an error, is what exists
  // now: a failed creation that kept its identifier stays recorded, tainted,
  // because the instance may be half made and the next plan must replace it.
  // Without a reply nothing is known, and the recorded state stays.
  if (Creates(change->action) && !answer.error.ok() && !framework::StateEmpty(answer.state.get())) {
    answer.state->Tainted = true;
  }
  if (answer.replied) Commit(change->type, change->name, answer.state.get());
  *ok = answer.error.ok();
  if (!*ok) {
    PrintError(answer.error, address);
    return;
  }
  MutexLock lock(&mu_);
  switch (change->action) {
    case Action::kCreate:
      ++counts[0];
      break;
    case Action::kUpdate:
      ++counts[1];
      break;
    case Action::kDestroy:
      ++counts[2];
      break;
    case Action::kReplace:
      ++counts[0];
      ++counts[2];
      break;
    case Action::kNone:
      break;
  }
}

bool Engine::ApplyChanges(std::vector<PlannedChange>* changes, int counts[3]) {
  std::vector<PlannedChange*> to_apply;
  for (PlannedChange& change : *changes) {
    if (change.action != Action::kNone) to_apply.push_back(&change);
  }
  if (!to_apply.empty() && !PrepareWrites()) return false;
  const bool started = BeginChanges();
  std::vector<char> results(to_apply.size(), 0);
  std::atomic<size_t> not_started = started ? 0 : to_apply.size();
  if (started) {
    Progress progress(options_.progress_interval, [this](const std::string& line) { Print(line); });
    SavesWhileChanging saves(this);
    ForEachConcurrently(to_apply.size(), kParallelism, [&](size_t i) {
      PlannedChange* change = to_apply[i];
      const std::string address = change->Address();
      const Wording words = WordingFor(change->action);
      const std::string name = Creates(change->action) ? PlannedName(*change->diff) : "";
      if (!Enter(address, words.running, name)) {
        ++not_started;
        return;
      }
      bool ok = false;
      progress.Begin(address, words.running);
      ApplyOne(change, &ok, counts);
      int64_t seconds = progress.End(address);
      Leave(address);
      if (ok) PrintFinished(address, words.finished, seconds);
      results[i] = ok;
    });
  }
  bool ok = ReportInterruption(not_started);
  for (char r : results) ok = ok && r;
  ok = FinishWrites() && ok;
  MutexLock lock(&mu_);
  return ok && state_saved_ok_;
}

void Engine::PrintFinished(const std::string& address, const std::string& finished,
                           int64_t seconds) {
  MutexLock lock(&mu_);
  auto it = state_.instances.find(address);
  std::string id = it == state_.instances.end() ? "" : it->second.id;
  *out_ << address << ": " << finished << " after " << seconds << "s" << IdNote(id) << "\n";
  out_->flush();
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
  if (!recorded.empty() && !PrepareWrites()) return 1;
  const bool started = BeginChanges();
  std::vector<char> results(recorded.size(), 0);
  std::atomic<size_t> not_started = started ? 0 : recorded.size();
  if (started) {
    Progress progress(options_.progress_interval, [this](const std::string& line) { Print(line); });
    SavesWhileChanging saves(this);
    ForEachConcurrently(recorded.size(), kParallelism, [&](size_t i) {
      const std::string address = recorded[i].Address();
      if (!Enter(address, "refreshing")) {
        ++not_started;
        return;
      }
      progress.Begin(address, "refreshing");
      results[i] = RefreshOne(recorded[i]);
      progress.End(address);
      Leave(address);
    });
  }
  bool ok = ReportInterruption(not_started);
  for (char r : results) ok = ok && r;
  ok = FinishWrites() && ok;
  MutexLock lock(&mu_);
  if (ok && state_saved_ok_)
    *out_ << "\nRefresh complete: " << state_.instances.size() << " instance(s) in the state.\n";
  return ok && state_saved_ok_ ? 0 : 1;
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
