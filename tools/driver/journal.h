#ifndef MIREVAL_TOOLS_DRIVER_JOURNAL_H_
#define MIREVAL_TOOLS_DRIVER_JOURNAL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "common/thread_annotations.h"
#include "driver/state_file.h"

namespace mireval::driver {

// The journal beside a state file ("<state>.journal"): what the running
// command has done since the state was last written whole. Each record is
// durable (written and synced) before the command counts its operation as
// started or done, so a driver that is killed loses nothing that finished;
// the next command replays the journal into the state and empties it.
//
// One record per line: 16 hex digits of the FNV-1a 64 hash of the JSON text,
// a space, the JSON text, a line feed. The JSON is
//   {"started": "<address>", "name": "<the instance's name>"}   a creation begins
//   {"finished": "<address>", "instance": <resources entry> | null}
// where null means the instance is gone from the state.
//
// A last record cut short or damaged (the driver died while writing it) is
// ignored; damage before the last record makes the journal unusable, and the
// command refuses to guess.

// A creation that began and never finished: it may have left an instance at
// the service that no state records.
struct StartedCreation {
  std::string address;
  std::string name;  // the instance's `name` attribute as planned
  bool operator==(const StartedCreation&) const = default;
};

struct JournalContents {
  // The last result per address; nullopt: removed from the state.
  std::map<std::string, std::optional<StoredInstance>> finished;
  std::vector<StartedCreation> unfinished;  // in the order they started
  size_t records = 0;                       // whole records read
  bool damaged_tail = false;                // a last record was ignored

  bool empty() const { return records == 0 && !damaged_tail; }
};

// Reads the journal at `path`; a missing file has no records.
Result<JournalContents> ReadJournal(const std::string& path);
// Folds what finished into `state` (the journal's results win).
void FoldJournal(const JournalContents& journal, StateFile* state);
// The journal of the state at `state_path`.
std::string JournalPath(const std::string& state_path);

// Appends records to a journal. Thread-safe: records from many threads are
// written in turn, and records that arrive while one sync runs share the next
// sync, so N operations finishing together cost about one sync, not N.
// After a failed write or sync every later call fails with that error (a
// record cut short may be in the file; nothing may follow it).
class JournalWriter {
 public:
  // Opens (creating) the journal for appending.
  static Result<std::unique_ptr<JournalWriter>> Open(const std::string& path);
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Each returns once its record is synced.
  Status Started(const std::string& address, const std::string& name) EXCLUDES(mu_);
  // `instance` null: the instance is no longer in the state.
  Status Finished(const std::string& address, const StoredInstance* instance) EXCLUDES(mu_);
  // Empties the journal once the state file holds all of it.
  Status Clear() EXCLUDES(mu_);

 private:
  JournalWriter(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  Status Append(const std::string& json_text) EXCLUDES(mu_);
  Status Failed(const char* what) REQUIRES(mu_);

  const std::string path_;
  const int fd_;
  Mutex mu_;
  CondVar synced_cv_;
  uint64_t written_ GUARDED_BY(mu_) = 0;  // records written
  uint64_t synced_ GUARDED_BY(mu_) = 0;   // records known synced
  bool syncing_ GUARDED_BY(mu_) = false;  // a thread runs fsync now
  Status error_ GUARDED_BY(mu_);
};

// The record line for `json_text` (hash, space, text, line feed); for tests.
std::string JournalLine(const std::string& json_text);

}  // namespace mireval::driver

#endif  // MIREVAL_TOOLS_DRIVER_JOURNAL_H_
