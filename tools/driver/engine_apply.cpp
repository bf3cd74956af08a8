// Applying the planned changes: each runs as one plug-in call, concurrently,
// and is recorded as it finishes.

#include "driver/engine.h"

#include <atomic>
#include <functional>

#include "driver/concurrent.h"
#include "driver/engine_internal.h"
#include "driver/progress.h"

namespace mireval::driver {

using engine_internal::IdNote;
using engine_internal::InfoFor;
using engine_internal::kParallelism;

namespace {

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

bool Creates(Action action) { return action == Action::kCreate || action == Action::kReplace; }

// The instance's `name` as the diff plans it; empty when it plans none.
std::string PlannedName(const framework::InstanceDiff& diff) {
  if (!diff.Attributes) return "";
  auto it = diff.Attributes->find("name");
  return it == diff.Attributes->end() || !it->second ? "" : it->second->New;
}

}  // namespace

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
  return RunOperations(
      to_apply.size(),
      [&](size_t i) {
        const PlannedChange& change = *to_apply[i];
        return Operation{change.Address(), WordingFor(change.action).running,
                         Creates(change.action) ? PlannedName(*change.diff) : ""};
      },
      [&](size_t i) {
        bool ok = false;
        ApplyOne(to_apply[i], &ok, counts);
        return ok;
      },
      [&](size_t i, int64_t seconds) {
        const PlannedChange& change = *to_apply[i];
        PrintFinished(change.Address(), WordingFor(change.action).finished, seconds);
      });
}

bool Engine::RunOperations(size_t count, const std::function<Operation(size_t)>& describe,
                           const std::function<bool(size_t)>& run,
                           const std::function<void(size_t, int64_t)>& finished) {
  if (count > 0 && !PrepareWrites()) return false;
  const bool started = BeginChanges();
  std::vector<char> results(count, 0);
  std::atomic<size_t> not_started = started ? 0 : count;
  if (started) {
    Progress progress(options_.progress_interval, [this](const std::string& line) { Print(line); });
    SavesWhileChanging saves(this);
    ForEachConcurrently(count, kParallelism, [&](size_t i) {
      const Operation operation = describe(i);
      if (!Enter(operation.address, operation.verb, operation.name)) {
        ++not_started;
        return;
      }
      progress.Begin(operation.address, operation.verb);
      const bool ok = run(i);
      const int64_t seconds = progress.End(operation.address);
      Leave(operation.address);
      if (ok && finished) finished(i, seconds);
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

}  // namespace mireval::driver
