// Applying the planned changes: each runs as one plug-in call, concurrently,
// and is recorded as it finishes.

#include "driver/engine.h"

#include <atomic>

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

}  // namespace mireval::driver
