#ifndef MIREVAL_FRAMEWORK_RECORDS_H_
#define MIREVAL_FRAMEWORK_RECORDS_H_

// The records exchanged with the host in every resource-provider call. Public
// data members are exactly the fields that travel, spelled as they travel and
// declared in travel order; the value encoding matches them by name. Locks are
// private members and never travel.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"
#include "common/thread_annotations.h"
#include "value/value.h"

namespace mireval::framework {

// Maps as they travel: absent (nullopt) and present-but-empty differ.
using ValueMapField = std::optional<std::map<std::string, Value>>;
using StringMapField = std::optional<std::map<std::string, std::string>>;

// A non-reentrant lock that belongs to one record. Copying or moving a record
// gives the copy a fresh, unlocked lock, so records stay copyable and movable.
class RecordLock {
 public:
  RecordLock() = default;
  RecordLock(const RecordLock&) {}
  RecordLock& operator=(const RecordLock&) { return *this; }
  Mutex* get() const RETURN_CAPABILITY(mu_) { return &mu_; }

 private:
  mutable Mutex mu_;
};

// What a dotted lookup found. A value held in the looked-up map as a Value
// is referred to, not copied; any other answer (a list's count, an element
// of a list of primitives or of a text map, a list-of-maps element, the
// whole map) is a value made for it. A reference stays valid while the map
// is neither changed nor destroyed. Copies refer to the same held value, or
// hold their own copy of a made one.
class FoundValue {
 public:
  explicit FoundValue(const Value* held) : held_(held) {}
  explicit FoundValue(Value made) : made_(std::move(made)) {}

  const Value& operator*() const { return held_ != nullptr ? *held_ : made_; }
  const Value* operator->() const { return &**this; }
  // True when the value is held in the looked-up map (not made).
  bool held() const { return held_ != nullptr; }

  friend bool operator==(const FoundValue& a, const Value& b) { return *a == b; }
  friend bool operator==(const FoundValue& a, const FoundValue& b) { return *a == *b; }

 private:
  const Value* held_ = nullptr;
  Value made_;
};

// Dotted-key lookup over a map from text to arbitrary value (`map` may be
// absent, which reads like an empty map). The empty key yields the whole map.
// Walks maps by key, lists by index (decimal, "0x" hex or leading-"0" octal)
// or "#" (the element count as an int, or the unknown marker when an element
// is the marker). A map key that itself contains dots is found through the
// joined-key retry. Returns nullopt when not found; a found key may hold a
// none Value. A plain key costs one map search and copies nothing.
std::optional<FoundValue> LookupDotted(const ValueMapField& map, std::string_view key);

// The segments of a dotted key, split at every "." ("a..b" gives "a", "", "b";
// the empty key gives one empty segment).
std::vector<std::string> SplitDottedKey(std::string_view key);

// The elements of a value of any list kind (kList, kMapList, the primitive
// lists) as arbitrary values of their element kinds; nullopt for other kinds.
std::optional<ValueList> ListElements(const Value& v);
// The number of elements of a value of any list kind (as ListElements
// accepts them), without copying; nullopt for other kinds.
std::optional<size_t> ListLength(const Value& v);

// True when the text kUnknownValue occurs anywhere inside `v`: the value
// itself, list elements, map keys or map values, at any depth.
bool ContainsUnknown(const Value& v);

// One provider or resource block as the host evaluated it.
// Not thread-safe; a block belongs to the request that decoded it.
struct ResourceConfig {
  std::vector<std::string> ComputedKeys;
  ValueMapField Raw;
  ValueMapField Config;

  // The value under `key`: from Raw when IsComputed(key), else from Config.
  // Found values refer into this block (see FoundValue).
  std::optional<FoundValue> Get(std::string_view key) const;
  // Get(key) and IsComputed(key) in one lookup of Config.
  std::optional<FoundValue> Get(std::string_view key, bool* computed) const;
  // The value under `key` in Raw.
  std::optional<FoundValue> GetRaw(std::string_view key) const;
  // True only when `key` is found in Config with a present value holding the
  // unknown marker at any depth.
  bool IsComputed(std::string_view key) const;
  // IsComputed(key) or Get(key) found.
  bool IsSet(std::string_view key) const;
  // One error "<key> must be set" per key that is not set, in order.
  std::vector<Status> CheckSet(const std::vector<std::string>& keys) const;
  // Equal sorted ComputedKeys (compared on sorted copies; the receivers are
  // left as they are), equal Raw and equal Config. `other` may be null.
  bool Equal(const ResourceConfig* other) const;
  std::unique_ptr<ResourceConfig> DeepCopy() const;
};

// Forms that accept an absent block (null).
bool ConfigIsSet(const ResourceConfig* config, std::string_view key);
bool ConfigsEqual(const ResourceConfig* a, const ResourceConfig* b);
std::unique_ptr<ResourceConfig> DeepCopyConfig(const ResourceConfig* config);

// Which instance a call is about.
struct InstanceInfo {
  std::string Id;
  std::vector<std::string> ModulePath;
  std::string Type;
};

// What the host uses but does not store.
struct EphemeralState {
  StringMapField ConnInfo;
  std::string Type;

  bool operator==(const EphemeralState&) const = default;
};

struct InstanceDiff;

// The recorded state of one instance. Thread-safety: Empty, Equal, Set and
// MergeDiff take the record's private lock for their own duration; direct
// field access is unsynchronised (a state belongs to one request).
struct InstanceState {
  std::string ID;
  StringMapField Attributes;
  EphemeralState Ephemeral;
  ValueMapField Meta;
  bool Tainted = false;

  // An independent copy, maps included.
  std::unique_ptr<InstanceState> DeepCopy() const;
  // True when ID is empty (attributes do not matter).
  bool Empty() const;
  // Same ID, same attributes, deeply equal Meta and same Tainted. `other`
  // may be null (then false).
  bool Equal(const InstanceState* other) const;
  // The state as it will be once `diff` (may be null) is applied: removed
  // keys deleted, computed keys set to the unknown marker, others to New.
  // The result always has Attributes, Meta and Ephemeral.ConnInfo present.
  std::unique_ptr<InstanceState> MergeDiff(const InstanceDiff* diff) const;
  // Copies ID, Attributes, Ephemeral, Meta and Tainted from `other`.
  void Set(const InstanceState& other);

 private:
  friend std::unique_ptr<InstanceState> MergeDiff(const InstanceState*, const InstanceDiff*);
  RecordLock mu_;
};

// Forms that accept an absent state (null).
bool StateEmpty(const InstanceState* state);
bool StatesEqual(const InstanceState* a, const InstanceState* b);
std::unique_ptr<InstanceState> MergeDiff(const InstanceState* state, const InstanceDiff* diff);
std::unique_ptr<InstanceState> DeepCopyState(const InstanceState* state);

// The planned change to one attribute.
struct ResourceAttrDiff {
  std::string Old;
  std::string New;
  bool NewComputed = false;
  bool NewRemoved = false;
  Value NewExtra;
  bool RequiresNew = false;
  bool Sensitive = false;
  uint8_t Type = 0;  // DiffAttrType; never set by the framework

  // Old equals New and neither NewComputed nor NewRemoved.
  bool Empty() const;
  bool operator==(const ResourceAttrDiff&) const = default;
};

// Values returned by InstanceDiff::ChangeType. 0 is never returned.
enum class DiffChangeType : int {
  kNone = 1,
  kCreate = 2,
  kUpdate = 3,
  kDestroy = 4,
  kDestroyCreate = 5,
};

using AttrDiffMap = std::map<std::string, std::shared_ptr<ResourceAttrDiff>>;

// The planned change to one instance. Thread-safety: every member function
// takes the record's private, non-reentrant lock for its own duration (and
// uses lock-free internal forms for its own sub-steps); ChangeType calls the
// locking accessors one after another, so it is not one atomic reading.
// Direct field access is unsynchronised.
struct InstanceDiff {
 private:
  RecordLock mu_;

 public:
  std::optional<AttrDiffMap> Attributes;
  bool Destroy = false;
  bool DestroyDeposed = false;
  bool DestroyTainted = false;
  ValueMapField Meta;

  // No flags and no attribute entries.
  bool Empty() const;
  // DestroyTainted, or any attribute diff with RequiresNew.
  bool RequiresNew() const;
  DiffChangeType ChangeType() const;

  bool GetDestroy() const;
  void SetDestroy(bool b);
  bool GetDestroyDeposed() const;
  void SetDestroyDeposed(bool b);
  bool GetDestroyTainted() const;
  void SetTainted(bool b);

  // The attribute diff under `key` (shared, not copied), or null.
  std::shared_ptr<ResourceAttrDiff> GetAttribute(const std::string& key) const;
  void SetAttribute(const std::string& key, std::shared_ptr<ResourceAttrDiff> attr);
  void DelAttribute(const std::string& key);
  size_t GetAttributesLen() const;
  // A new map holding the same attribute-diff references.
  AttrDiffMap CopyAttributes() const;

  // Independent copies: attribute diffs are copied too.
  Result<std::unique_ptr<InstanceDiff>> Copy() const;
  std::unique_ptr<InstanceDiff> DeepCopy() const;
  // Deeply equal (attribute diffs compared by value). `other` may be null.
  bool Equal(const InstanceDiff* other) const;
  // Whether `other`, a diff of the same instance (for example planned again
  // at apply time), agrees with this one. On disagreement the text says why.
  std::pair<bool, std::string> Same(const InstanceDiff* other) const;

 private:
  bool EmptyLocked() const;
  bool RequiresNewLocked() const;
};

// Forms that accept an absent diff (null).
bool DiffEmpty(const InstanceDiff* diff);
bool DiffRequiresNew(const InstanceDiff* diff);
bool DiffsEqual(const InstanceDiff* a, const InstanceDiff* b);
std::pair<bool, std::string> DiffsSame(const InstanceDiff* a, const InstanceDiff* b);

// One entry of the provider's resource catalogue.
struct ResourceType {
  std::string Name;
  bool Importable = false;
};

// One entry of the data-source catalogue.
struct DataSource {
  std::string Name;
};

// One question to the user while completing a provider configuration; it
// travels as is to the host's user interface.
struct InputOpts {
  std::string Id;
  std::string Query;
  std::string Description;
  std::string Default;
};

}  // namespace mireval::framework

#endif  // MIREVAL_FRAMEWORK_RECORDS_H_
