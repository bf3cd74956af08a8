// The state: loading it with the journal, the durable writes of every
// result, the batched saves while changes run, and the fallback file when
// a write fails.

#include "driver/engine.h"

#include <algorithm>
#include <filesystem>

#include "driver/engine_internal.h"

namespace mireval::driver {

using engine_internal::Clock;
using engine_internal::kParallelism;
using engine_internal::NameNote;
using framework::InstanceState;

namespace {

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

}  // namespace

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

}  // namespace mireval::driver
