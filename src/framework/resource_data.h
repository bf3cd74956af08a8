#ifndef MIREVAL_FRAMEWORK_RESOURCE_DATA_H_
#define MIREVAL_FRAMEWORK_RESOURCE_DATA_H_

// ResourceData: what the configure function and the resource operations see
// of one instance. Reads are answered from four layered levels (the recorded
// state, the configuration, the planned diff, and the values written during
// the operation); writes are flattened into texts under flat keys
// ("name", "list.#", "list.0", "map.%", "map.key", ...).

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/status.h"
#include "common/thread_annotations.h"
#include "framework/records.h"
#include "framework/schema.h"
#include "value/value.h"

namespace mireval::framework {

// The reading levels, lowest first.
enum class ReadLevel { kState, kConfig, kDiff, kSet };
// "state", "config", "diff", "set".
const char* ReadLevelName(ReadLevel level);

// The outcome of reading one key.
struct FieldReadResult {
  Value value;      // typed as declared; none when there is no value
  Value processed;  // the diff's New text when the value came from NewExtra
  bool exists = false;
  bool computed = false;  // not yet known
};

using FlatMap = std::map<std::string, std::string>;

// Thread-safety: one ResourceData belongs to one operation. Writes (Set,
// SetId, UnsafeSetFieldRaw, ...) are serialised by a lock and set-up runs
// exactly once, but reads take no lock: do not read while another thread
// writes.
class ResourceData {
 public:
  // All pointers are borrowed and may be null except `schema`; they must
  // remain live while this object is used. The recorded state is deep-copied
  // at set-up, before anything is written.
  ResourceData(const SchemaMap* schema, const InstanceState* state, const ResourceConfig* config,
               const InstanceDiff* diff);
  ResourceData(const ResourceData&) = delete;
  ResourceData& operator=(const ResourceData&) = delete;

  // ---- What operations use ----

  // The value read up to the written values, or the declared type's zero
  // value (none for an undeclared key). A read failure gives the zero value
  // and is kept in read_errors().
  Value Get(const std::string& key);
  // The value as Get, and whether it exists, is known and is not the zero
  // value of its type.
  std::pair<Value, bool> GetOk(const std::string& key);
  // The value up to the state level and up to the diff level.
  std::pair<Value, Value> GetChange(const std::string& key);
  bool HasChange(const std::string& key);

  // Writes a whole attribute. Primitives: TypeString takes texts, TypeInt
  // integers and floats (truncated), TypeFloat integers and floats, TypeBool
  // booleans; a none value stores the empty text. Lists, maps and sets of
  // primitive elements (and lists of nested blocks) are written whole with
  // their count keys. Errors: an undeclared address, "<key>: can only set
  // full list/map/set", "<key>: <kind mismatch>"; nothing is stored then.
  Status Set(const std::string& key, const Value& value);

  void SetId(const std::string& id);
  // The last SetId, else the recorded identifier, else "".
  std::string Id() const;

  void Partial(bool on);
  void SetPartial(const std::string& key);
  void MarkNewResource() { new_resource_ = true; }
  bool IsNewResource() const { return new_resource_; }

  // The working state's connection information, else the recorded one.
  StringMapField ConnInfo() const;
  void SetConnInfo(std::map<std::string, std::string> info);
  void SetType(const std::string& type);

  // The time limit for "create", "read", "update" or "delete" (any case)
  // when attached, else the default limit when attached, else 20 minutes.
  std::chrono::nanoseconds Timeout(const std::string& key) const;

  // Stores `value` under the flat key in the written values, unchecked.
  void UnsafeSetFieldRaw(const std::string& key, const std::string& value);

  // ---- What the framework uses ----

  // Extra Meta entries for the encoded state, and the time limits.
  void SetMeta(ValueMap meta) { meta_ = std::move(meta); }
  const std::optional<ValueMap>& meta() const { return meta_; }
  void SetTimeouts(std::optional<ResourceTimeout> timeouts) { timeouts_ = std::move(timeouts); }
  const std::optional<ResourceTimeout>& timeouts() const { return timeouts_; }

  // Reads `key` merging every present level up to and including `level`.
  // Errors: "Error reading level <name>: <cause>", coded kInContext.
  Result<FieldReadResult> Read(const std::string& key, ReadLevel level);
  // Reads `key` at exactly `level`. Errors: "Unknown reader level: <name>"
  // for an absent level, else as Read.
  Result<FieldReadResult> ReadExact(const std::string& key, ReadLevel level);

  // Failures of Get/GetOk/GetChange/HasChange, in order, each
  // "Error reading level <name>: <cause>".
  const std::vector<Status>& read_errors() const { return read_errors_; }

  const SchemaMap& schema() const { return *schema_; }
  const InstanceState* recorded_state() const { return state_; }
  const ResourceConfig* config() const { return config_; }
  const InstanceDiff* diff() const { return diff_; }
  // The working state and the written values (both set up on first use).
  const InstanceState& working_state();
  const FlatMap& written();
  bool partial() const { return partial_; }
  const std::set<std::string>& partial_keys() const { return partial_keys_; }

  // The state the operation leaves behind (null when Id() is empty): every
  // declared attribute from the highest source that has a known value
  // (written values, the diff, the configuration, the recorded state; only
  // the recorded state for attributes not registered in partial mode) as
  // flat texts, "id", Meta from meta() plus the attached time limits, the
  // working state's Ephemeral and the recorded Tainted flag.
  std::unique_ptr<InstanceState> State();

 private:
  void SetUp();
  bool LevelPresent(ReadLevel level) const;
  // One level's own reading of a primitive (the diff level includes the
  // levels below it). nullopt: the level has no result.
  Result<std::optional<FieldReadResult>> ReadLevelOf(const std::string& key, const Schema* s,
                                                     ReadLevel level);
  Result<std::optional<FieldReadResult>> ReadConfig(const std::string& key, const Schema& s);
  Result<std::optional<FieldReadResult>> ReadDiff(const std::string& key, const Schema& s);
  void FillZero(const Schema* s, FieldReadResult* r) const;
  Value GetAt(const std::string& key, ReadLevel level, bool* exists, bool* computed);

  // Constant after construction.
  const SchemaMap* const schema_;
  const InstanceState* const state_;
  const ResourceConfig* const config_;
  const InstanceDiff* const diff_;

  // SetUp runs once under its own lock, not std::call_once: glibc's once
  // wakes its waiters with a system call at every first run, one per
  // operation.
  Mutex setup_mu_;
  bool set_up_ GUARDED_BY(setup_mu_) = false;
  Mutex mu_;  // serialises writes
  std::unique_ptr<InstanceState> working_;
  FlatMap written_;
  std::optional<ValueMap> meta_;
  std::optional<ResourceTimeout> timeouts_;
  bool partial_ = false;
  std::set<std::string> partial_keys_;
  bool new_resource_ = false;
  std::vector<Status> read_errors_;
};

// The declaration of a flat address ("a", "list.0", "block.0.field",
// "map.key"), or null when none declares it. Count keys (".#", ".%") are
// declared as TypeInt.
const Schema* SchemaForKey(const SchemaMap& schema, const std::string& key);

}  // namespace mireval::framework

#endif  // MIREVAL_FRAMEWORK_RESOURCE_DATA_H_
