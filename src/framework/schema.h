#ifndef MIREVAL_FRAMEWORK_SCHEMA_H_
#define MIREVAL_FRAMEWORK_SCHEMA_H_

// The framework's main header. The schema model: the vocabulary in which the
// provider declares its configuration attributes, its resource types and
// their operations; and the Provider, whose host-facing verbs turn those
// declarations into what the host sees.
//
// Where each verb lives. A verb is one file: the Provider's half (finding the
// declaration by type name) beside the Resource's and SchemaMap's halves.
// These files implement members declared here and have no header of their
// own.
//
//   Validate, ValidateResource,   validate.cpp   SchemaMap/Resource/Provider::Validate*
//   ValidateDataSource            (Validate first runs the definition checks,
//                                 InternalValidate*, which are in schema_check.cpp)
//   Input                         input.cpp      Provider::Input
//   Configure                     configure.cpp  Provider::Configure, Meta, SetMeta
//   Diff, ReadDataDiff            diff.cpp       SchemaMap/Resource/Provider::Diff,
//                                                Provider::ReadDataDiff
//   Apply                         apply.cpp      Provider/Resource::Apply
//   Refresh                       refresh.cpp    Provider/Resource::Refresh
//   ImportState                   import.cpp     Provider::ImportState, Resource::Data
//   ReadDataApply                 read_data.cpp  Provider::ReadDataApply
//   Resources, DataSources        catalogue.cpp  the catalogues
//   Stop, StopContext, Stopped    stop.cpp       Provider::Stop*, StopSignal
//
// The rest of the framework, by header:
//   schema.h         schema.cpp: ValueType, Schema, Set and the hashes, reserved
//                    names, Quote, LiteralStringList
//   operation.h      what the verbs share: type lookup and its errors, running one
//                    resource operation, the schema-version record
//   resource_data.h  ResourceData: reads in resource_data.cpp, Set and the flat-key
//                    writer in resource_data_set.cpp, State in resource_data_state.cpp
//   timeouts.h       time limits: duration texts, the Meta record
//   convert.h        number parsing, float formatting, lenient value conversion
//   records.h        the records exchanged with the host; InstanceDiff's members
//                    are in instance_diff.cpp
//
// Thread-safety: declarations are built once before serving and only read
// afterwards, from any number of threads, without locks. The provider's meta
// value and stop signal are the only mutable parts of a Provider; each has a
// lock of its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/status.h"
#include "common/thread_annotations.h"
#include "framework/records.h"
#include "value/value.h"

namespace mireval::framework {

class ResourceData;
struct Schema;
struct Resource;

// The type of an attribute's value. A signed 64-bit number; the named
// constants below are the known ones.
class ValueType {
 public:
  constexpr ValueType() = default;
  constexpr explicit ValueType(int64_t v) : v_(v) {}
  constexpr int64_t value() const { return v_; }
  // "TypeBool", "TypeInt", ..., or "ValueType(<n>)" for an unknown number.
  std::string String() const;
  // false, 0, 0.0, "", empty list, empty map, empty list (for sets: their
  // elements), empty map (typeObject); no value for TypeInvalid and others.
  Value Zero() const;
  constexpr bool operator==(const ValueType&) const = default;

 private:
  int64_t v_ = 0;
};

inline constexpr ValueType TypeInvalid{0};
inline constexpr ValueType TypeBool{1};
inline constexpr ValueType TypeInt{2};
inline constexpr ValueType TypeFloat{3};
inline constexpr ValueType TypeString{4};
inline constexpr ValueType TypeList{5};
inline constexpr ValueType TypeMap{6};
inline constexpr ValueType TypeSet{7};
inline constexpr ValueType typeObject{8};

// The types whose value is one flat text: bool, int, float and string.
constexpr bool IsPrimitive(ValueType t) {
  return t == TypeBool || t == TypeInt || t == TypeFloat || t == TypeString;
}

// Warnings (texts) and errors (error Statuses with their exact texts).
struct ValidationResult {
  std::vector<std::string> warnings;
  std::vector<Status> errors;
};

// The user-input channel of Provider::Input: one question in, one answer or
// an error out. Implementations say whether they may be used from several
// threads; Input calls it from one thread.
class UIInput {
 public:
  virtual ~UIInput() = default;
  virtual Result<std::string> Input(const InputOpts& opts) = 0;
};

// What an apply, refresh or data-source read produced: the state (null =
// none) and the error (ok = none); both may be present.
struct StateOutcome {
  std::unique_ptr<InstanceState> state;
  Status error;
};

// What planning produced: the diff (null = no change) and the error.
struct DiffOutcome {
  std::unique_ptr<InstanceDiff> diff;
  Status error;
};

// The provider's meta value: what ConfigureFunc returns, owned by the
// Provider. Resource operations receive it borrowed as `void* meta` (null
// while the provider is not configured) and cast it to the type they know.
using MetaValue = std::shared_ptr<void>;

using CreateFunc = std::function<Status(ResourceData* d, void* meta)>;
using ReadFunc = std::function<Status(ResourceData* d, void* meta)>;
using UpdateFunc = std::function<Status(ResourceData* d, void* meta)>;
using DeleteFunc = std::function<Status(ResourceData* d, void* meta)>;
using ExistsFunc = std::function<Result<bool>(ResourceData* d, void* meta)>;
using StateMigrateFunc = std::function<Result<std::unique_ptr<InstanceState>>(
    int64_t version, const InstanceState* state, void* meta)>;
using ConfigureFunc = std::function<Result<MetaValue>(ResourceData* d)>;
// A none Value means "no default".
using SchemaDefaultFunc = std::function<Result<Value>()>;
using SchemaStateFunc = std::function<std::string(const Value& configured)>;
using SchemaSetFunc = std::function<int(const Value& element)>;
using SchemaValidateFunc =
    std::function<ValidationResult(const Value& value, const std::string& key)>;
using SchemaDiffSuppressFunc =
    std::function<bool(const std::string& key, const std::string& old_value,
                       const std::string& new_value, ResourceData* d)>;
using StateFunc =
    std::function<Result<std::vector<std::unique_ptr<ResourceData>>>(ResourceData* d, void* meta)>;
using MetaResetFunc = std::function<Status()>;

// The element of a list, set or map: none, an attribute type, or a nested
// block.
using SchemaElem = std::variant<std::monostate, std::shared_ptr<Schema>, std::shared_ptr<Resource>>;

// The attributes of a block, by name. Iteration is in name order; no
// behaviour depends on that order.
class SchemaMap : public std::map<std::string, Schema> {
 public:
  using std::map<std::string, Schema>::map;

  // The definition checks of every attribute; the first failure wins.
  // `top_schema_map` null means this map itself.
  Status InternalValidate(const SchemaMap* top_schema_map) const;

  // Validates a block against these attributes (the block's own key is the
  // empty text). `config` may be null (an empty block). Every problem is a
  // message; nothing stops at the first.
  ValidationResult Validate(const ResourceConfig* config) const;

  // Plans the attributes of `state` (may be null) towards `config` (may be
  // null: an empty block). A null diff means nothing changes. Errors: a
  // configured value that does not read as its type ("Error reading level
  // config: ..."), a failing default, an attribute of an unknown type.
  DiffOutcome Diff(const InstanceState* state, const ResourceConfig* config) const;
};

// One attribute. An aggregate: declare with designated initializers.
struct Schema {
  ValueType Type{};
  bool Optional = false;
  bool Required = false;
  SchemaDiffSuppressFunc DiffSuppressFunc{};
  Value Default{};  // none: no default
  SchemaDefaultFunc DefaultFunc{};
  std::string Description{};
  std::string InputDefault{};
  bool Computed = false;
  bool ForceNew = false;
  SchemaStateFunc StateFunc{};
  SchemaElem Elem{};
  int64_t MaxItems = 0;
  int64_t MinItems = 0;
  bool PromoteSingle = false;
  SchemaSetFunc Set{};
  std::vector<std::string> ComputedWhen{};
  std::vector<std::string> ConflictsWith{};
  std::string Deprecated{};
  std::string Removed{};
  SchemaValidateFunc ValidateFunc{};
  bool Sensitive = false;

  // Default when present; else DefaultFunc's result (its error E becomes
  // "error loading default: E"); else a none Value.
  Result<Value> DefaultValue() const;
  // The zero value of Type (for TypeSet an empty list; see ZeroSet).
  Value ZeroValue() const;
};

// Time limits a resource supports; a present entry is its default limit.
struct ResourceTimeout {
  std::optional<std::chrono::nanoseconds> Create{};
  std::optional<std::chrono::nanoseconds> Read{};
  std::optional<std::chrono::nanoseconds> Update{};
  std::optional<std::chrono::nanoseconds> Delete{};
  std::optional<std::chrono::nanoseconds> Default{};
};

struct ResourceImporter {
  framework::StateFunc State{};  // empty: import exactly as identified
};

// A resource type, a data source or a nested block. An aggregate.
struct Resource {
  SchemaMap Schema{};
  int64_t SchemaVersion = 0;
  StateMigrateFunc MigrateState{};
  CreateFunc Create{};
  ReadFunc Read{};
  UpdateFunc Update{};
  DeleteFunc Delete{};
  ExistsFunc Exists{};
  std::optional<ResourceImporter> Importer{};
  std::string deprecationMessage{};
  std::optional<ResourceTimeout> Timeouts{};

  // A managed resource type: exactly whether Create is set.
  bool isTopLevel() const { return static_cast<bool>(Create); }
  // The definition checks (first failure wins). `top_schema_map` may be null;
  // `writable` is true for managed types and their nested blocks.
  Status InternalValidate(const SchemaMap* top_schema_map, bool writable) const;

  // Block validation of Schema, then deprecationMessage as the last warning.
  ValidationResult Validate(const ResourceConfig* config) const;

  // Planning with the time limits: decodes the configured "timeouts" block,
  // plans the attributes and records the limits in the diff's Meta. A null
  // diff means nothing changes.
  DiffOutcome Diff(const InstanceState* state, const ResourceConfig* config) const;

  // Applies `diff` (null reads as an empty diff) to `state` (null: no
  // instance yet) through Delete, Create or Update; `meta` is passed to them
  // (null while the provider is unconfigured). The state is what the
  // operation left, with the schema-version record; an operation's error is
  // returned beside it unchanged.
  StateOutcome Apply(const InstanceState* state, const InstanceDiff* diff, void* meta) const;
  // Refreshes `state` through Exists, MigrateState and Read. A null state or
  // an empty identifier gives no state and calls nothing.
  StateOutcome Refresh(const InstanceState* state, void* meta) const;
  // A ResourceData over `state` (borrowed; must outlive the result) whose
  // meta holds the schema-version record.
  std::unique_ptr<ResourceData> Data(const InstanceState* state) const;
};

// The same checks for a possibly absent resource ("resource is nil").
Status InternalValidateResource(const Resource* r, const SchemaMap* top_schema_map, bool writable);

// The provider's stop signal: fired once, never reset. Thread-safe.
class StopSignal {
 public:
  void Fire();
  bool Fired() const;
  // Waits until fired or `timeout` passed; returns Fired().
  bool WaitFor(std::chrono::nanoseconds timeout) const;

 private:
  mutable Mutex mu_;
  mutable CondVar cv_;
  bool fired_ GUARDED_BY(mu_) = false;
};

// The whole declaration, and the host-facing operations built on it. Not
// copyable; built once by the provider package.
//
// Thread-safety: the declarations are read-only once serving starts. The
// operations may run concurrently; they share only the declarations, the
// meta value (under its own lock; Configure must complete before applies and
// refreshes start) and the stop signal (under its own lock).
class Provider {
 public:
  using StateOutcome = framework::StateOutcome;
  using DiffOutcome = framework::DiffOutcome;
  struct ImportOutcome {
    std::vector<std::unique_ptr<InstanceState>> states;
    Status error;
  };

  Provider() = default;
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  SchemaMap Schema;
  std::map<std::string, Resource> ResourcesMap;
  std::map<std::string, Resource> DataSourcesMap;
  framework::ConfigureFunc ConfigureFunc;
  MetaResetFunc MetaReset;

  // The definition checks of the whole provider; failures of resource types
  // and data sources are collected into "<n> error(s) occurred:\n\n* ...".
  Status InternalValidate() const;

  // The value ConfigureFunc returned (null before). Safe from any thread.
  MetaValue Meta() const;
  void SetMeta(MetaValue meta);

  // ---- Host-facing operations. Null arguments never crash: a null config
  // reads as an empty block, a null info as an unknown type name. ----

  // The definition checks, then block validation. When the checks fail:
  // only the internal-validation error.
  ValidationResult Validate(const ResourceConfig* config);
  // "Provider doesn't support resource: <type>" for an undeclared type.
  ValidationResult ValidateResource(const std::string& type, const ResourceConfig* config);
  // "Provider doesn't support data source: <type>" for an undeclared one.
  ValidationResult ValidateDataSource(const std::string& type, const ResourceConfig* config);
  // Asks `input` for every required text attribute missing from the raw
  // configuration (in ascending byte order of name) and stores the answers
  // in Config (created when absent). Errors: "<key>: <channel error>",
  // "<key>: error loading default: <cause>".
  Result<std::unique_ptr<ResourceConfig>> Input(UIInput* input,
                                                std::unique_ptr<ResourceConfig> config);
  // Plans the provider attributes and calls ConfigureFunc; on success its
  // value becomes the meta value, on error the meta value stays.
  Status Configure(const ResourceConfig* config);

  // "unknown resource type: <type>" for an undeclared type.
  DiffOutcome Diff(const InstanceInfo* info, const InstanceState* state,
                   const ResourceConfig* config);
  StateOutcome Apply(const InstanceInfo* info, const InstanceState* state,
                     const InstanceDiff* diff);
  StateOutcome Refresh(const InstanceInfo* info, const InstanceState* state);
  // Ascending byte order of name.
  std::vector<ResourceType> Resources();
  std::vector<DataSource> DataSources();
  // "resource <type> doesn't support import" without an Importer.
  ImportOutcome ImportState(const InstanceInfo* info, const std::string& id);
  // "unknown data source: <type>" for an undeclared data source.
  DiffOutcome ReadDataDiff(const InstanceInfo* info, const ResourceConfig* config);
  StateOutcome ReadDataApply(const InstanceInfo* info, const InstanceDiff* diff);

  // Fires the stop signal (created on first use); always ok.
  Status Stop();
  // The stop signal, created on first use; never null.
  std::shared_ptr<StopSignal> StopContext();
  bool Stopped();

 private:
  mutable Mutex meta_mu_;
  MetaValue meta_ GUARDED_BY(meta_mu_);

  Mutex stop_mu_;
  std::shared_ptr<StopSignal> stop_ctx_ GUARDED_BY(stop_mu_);  // created once
};

// The same checks for a possibly absent provider ("provider is nil").
Status InternalValidateProvider(const Provider* p);

// Reserved attribute names.
const std::vector<std::string>& ReservedProviderFields();
const std::vector<std::string>& ReservedResourceFields();

// An unordered collection of element values keyed by their hash.
// Not thread-safe.
class Set {
 public:
  explicit Set(SchemaSetFunc hash) : hash_(std::move(hash)) {}
  void Add(const Value& v) { items_[hash_(v)] = v; }
  void Remove(const Value& v) { items_.erase(hash_(v)); }
  bool Contains(const Value& v) const { return items_.count(hash_(v)) != 0; }
  size_t Len() const { return items_.size(); }
  // The elements, ordered by hash code.
  ValueList List() const;
  const std::map<int, Value>& items() const { return items_; }

 private:
  SchemaSetFunc hash_;
  std::map<int, Value> items_;
};

// Hash functions derived from an element declaration: a stable hash of the
// element's canonical text form.
SchemaSetFunc HashSchema(const Schema* elem);
SchemaSetFunc HashResource(const Resource* elem);
// An empty Set with the attribute's hash function (Set, else derived from
// Elem).
framework::Set ZeroSet(const Schema& s);

// Literal rendering of a list of names: []string{"a", "b"}.
std::string LiteralStringList(const std::vector<std::string>& names);
// Text between double quotes with backslash escapes.
std::string Quote(std::string_view s);

}  // namespace mireval::framework

#endif  // MIREVAL_FRAMEWORK_SCHEMA_H_
