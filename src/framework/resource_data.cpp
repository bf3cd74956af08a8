/*
 * Answers reads of one flat key by going through the state, config, diff and written levels in
 * that order, a later result replacing an earlier one whole. Read and ReadExact find the key's
 * declaration, let ReadLevelOf turn the stored text into a typed value, and fill a missing value
 * with the type's zero. The Get family sits on Read and collects failures instead of returning
 * them. Writes go to a deep copy of the state or to the map of written texts, which the highest
 * level reads.
 */
#include "framework/resource_data.h"

#include <cctype>

#include "framework/convert.h"

namespace mireval::framework {
namespace {

// The cause with the level it was read at. An error that already names its
// level (the diff level reads the levels below itself) is kept as it is.
Status LevelError(ReadLevel level, const Status& cause) {
  if (cause.code() == Status::Code::kInContext) return cause;
  return Status::InContext(std::string("Error reading level ") + ReadLevelName(level) + ": " +
                           cause.message());
}

const Schema kCountSchema{.Type = TypeInt, .Computed = true};

}  // namespace

const char* ReadLevelName(ReadLevel level) {
  switch (level) {
    case ReadLevel::kState:
      return "state";
    case ReadLevel::kConfig:
      return "config";
    case ReadLevel::kDiff:
      return "diff";
    case ReadLevel::kSet:
      return "set";
  }
  return "";
}

// Walks the dotted parts, going down one block per turn. For "block.0.field" the first turn finds
// block, passes over "0" and makes the block's own schema current; the second finds field and,
// with no parts left, returns it. The index or hash itself is not checked, so any text there
// selects the element's declaration.
const Schema* SchemaForKey(const SchemaMap& schema, const std::string& key) {
  static const Schema kText{.Type = TypeString, .Optional = true};
  std::vector<std::string> parts = SplitDottedKey(key);
  const SchemaMap* current = &schema;
  size_t i = 0;
  while (true) {
    auto it = current->find(parts[i]);
    if (it == current->end()) return nullptr;
    const Schema* s = &it->second;
    if (++i == parts.size()) return s;
    // More parts: an element selector inside a map, list or set.
    bool last = i + 1 == parts.size();
    auto* elem = std::get_if<std::shared_ptr<Schema>>(&s->Elem);
    auto* block = std::get_if<std::shared_ptr<Resource>>(&s->Elem);
    if (s->Type == TypeMap) {
      // A map key is one part, so "map.a.b" has no declaration.
      if (!last) return nullptr;
      if (parts[i] == "%") return &kCountSchema;
      if (elem && *elem) return elem->get();
      return std::holds_alternative<std::monostate>(s->Elem) ? &kText : nullptr;
    }
    if (s->Type != TypeList && s->Type != TypeSet) return nullptr;
    if (parts[i] == "#") return last ? &kCountSchema : nullptr;
    if (elem && *elem) return last ? elem->get() : nullptr;
    if (!block || !*block || last) return nullptr;
    ++i;  // past the index or hash, to the block's attribute
    current = &(*block)->Schema;
  }
}

ResourceData::ResourceData(const SchemaMap* schema, const InstanceState* state,
                           const ResourceConfig* config, const InstanceDiff* diff)
    : schema_(schema), state_(state), config_(config), diff_(diff) {}

void ResourceData::SetUp() {
  MutexLock lock(&setup_mu_);
  if (set_up_) return;
  working_ = state_ ? state_->DeepCopy() : std::make_unique<InstanceState>();
  set_up_ = true;
}

bool ResourceData::LevelPresent(ReadLevel level) const {
  switch (level) {
    case ReadLevel::kState:
      return state_ != nullptr;
    case ReadLevel::kConfig:
      return config_ != nullptr;
    case ReadLevel::kDiff:
      return diff_ != nullptr;
    case ReadLevel::kSet:
      return true;
  }
  return false;
}

// Leaves exists as it was, so a caller of Read can tell a missing key from a recorded zero. An
// undeclared key stays none.
void ResourceData::FillZero(const Schema* s, FieldReadResult* r) const {
  if (r->value.is_none() && s != nullptr) r->value = s->ZeroValue();
}

Result<std::optional<FieldReadResult>> ResourceData::ReadConfig(const std::string& key,
                                                                const Schema& s) {
  // One lookup answers both the value and whether it is known; the value
  // is read in place.
  bool computed = false;
  std::optional<FoundValue> found = config_->Get(key, &computed);
  // v points into found or s, or later into defaulted, so these must outlive the last use of v. A
  // configured none counts as absent and lets the defaults apply.
  const Value* v = found && !(*found)->is_none() ? &**found : nullptr;
  if (v == nullptr && !s.Default.is_none()) v = &s.Default;
  Value defaulted;
  if (v == nullptr && s.DefaultFunc) {
    Result<Value> d = s.DefaultFunc();
    if (!d.ok()) return Status::Error(key + ", error loading default: " + d.status().message());
    defaulted = std::move(*d);
    if (!defaulted.is_none()) v = &defaulted;
  }
  // A value the host marks as not yet known exists even when the block as
  // written has nothing under the key.
  if (v == nullptr && !computed) return std::optional<FieldReadResult>();
  FieldReadResult r;
  r.exists = true;
  if (computed) {
    r.computed = true;
    if (s.Type == TypeString) {
      // A string keeps the text the configuration holds for it, or the empty text if that does not
      // convert. Other types leave the value none, and FillZero supplies their zero later.
      Result<std::string> raw = v != nullptr ? ConvertToString(*v) : std::string();
      r.value = Value::String(raw.ok() ? *raw : "");
    }
    return std::optional<FieldReadResult>(std::move(r));
  }
  // v is not null here: the case without a value has returned above, as has the not yet known one.
  // Going through text gives the value its declared type, or an error, whatever kind the
  // configuration or default used.
  Result<std::string> text = ConvertToString(*v);
  if (!text.ok()) return text.status();
  Result<Value> typed = FromText(*text, s.Type);
  if (!typed.ok()) return typed.status();
  r.value = std::move(*typed);
  return std::optional<FieldReadResult>(std::move(r));
}

Result<std::optional<FieldReadResult>> ResourceData::ReadDiff(const std::string& key,
                                                              const Schema& s) {
  // The levels below come first; the diff's entry, when there is one,
  // replaces their result.
  Result<FieldReadResult> below = Read(key, ReadLevel::kConfig);
  if (!below.ok()) return below.status();
  std::shared_ptr<ResourceAttrDiff> entry = diff_->GetAttribute(key);
  if (entry == nullptr) {
    if (!below->exists) return std::optional<FieldReadResult>();
    return std::optional<FieldReadResult>(std::move(*below));
  }
  FieldReadResult r;
  r.exists = true;
  std::string text = entry->New;
  if (entry->NewComputed) {
    r.computed = true;
    text.clear();
  } else if (!entry->NewExtra.is_none()) {
    // With New "5d41" and NewExtra "hello" on a string attribute, value reads "hello" and
    // processed keeps "5d41", which State() prefers when it writes the attribute.
    r.processed = Value::String(entry->New);
    Result<std::string> extra = ConvertToString(entry->NewExtra);
    if (!extra.ok()) return extra.status();
    text = *extra;
  }
  Result<Value> typed = FromText(text, s.Type);
  if (!typed.ok()) return typed.status();
  r.value = std::move(*typed);
  return std::optional<FieldReadResult>(std::move(r));
}

Result<std::optional<FieldReadResult>> ResourceData::ReadLevelOf(const std::string& key,
                                                                 const Schema* s, ReadLevel level) {
  if (s == nullptr) return std::optional<FieldReadResult>();
  if (!IsPrimitive(s->Type)) {
    return Status::Error(key + ": reading a whole " + s->Type.String() +
                         " attribute is not supported; read its flat keys");
  }
  const std::map<std::string, std::string>* flat = nullptr;
  switch (level) {
    case ReadLevel::kConfig:
      return ReadConfig(key, *s);
    case ReadLevel::kDiff:
      return ReadDiff(key, *s);
    case ReadLevel::kState:
      if (state_->Attributes) flat = &*state_->Attributes;
      break;
    case ReadLevel::kSet:
      flat = &written_;
      break;
  }
  if (flat == nullptr) return std::optional<FieldReadResult>();
  auto it = flat->find(key);
  if (it == flat->end()) return std::optional<FieldReadResult>();
  Result<Value> typed = FromText(it->second, s->Type);
  if (!typed.ok()) return typed.status();
  FieldReadResult r;
  r.exists = true;
  r.value = std::move(*typed);
  return std::optional<FieldReadResult>(std::move(r));
}

// With "1" recorded, "2" configured, no diff and "3" written for an integer, reading up to kDiff
// gives 2 and up to kSet gives 3.
Result<FieldReadResult> ResourceData::Read(const std::string& key, ReadLevel level) {
  SetUp();
  const Schema* s = SchemaForKey(*schema_, key);
  FieldReadResult result;
  for (ReadLevel l : {ReadLevel::kState, ReadLevel::kConfig, ReadLevel::kDiff, ReadLevel::kSet}) {
    if (static_cast<int>(l) > static_cast<int>(level)) break;
    if (!LevelPresent(l)) continue;
    Result<std::optional<FieldReadResult>> r = ReadLevelOf(key, s, l);
    // The first failing level ends the read, so a recorded text that does not parse is reported
    // even if a higher level holds a good one.
    if (!r.ok()) return LevelError(l, r.status());
    if (r->has_value()) result = std::move(**r);
  }
  FillZero(s, &result);
  return result;
}

Result<FieldReadResult> ResourceData::ReadExact(const std::string& key, ReadLevel level) {
  SetUp();
  if (!LevelPresent(level)) {
    return Status::Error(std::string("Unknown reader level: ") + ReadLevelName(level));
  }
  const Schema* s = SchemaForKey(*schema_, key);
  Result<std::optional<FieldReadResult>> r = ReadLevelOf(key, s, level);
  if (!r.ok()) return LevelError(level, r.status());
  FieldReadResult result = r->has_value() ? std::move(**r) : FieldReadResult();
  FillZero(s, &result);
  return result;
}

Value ResourceData::GetAt(const std::string& key, ReadLevel level, bool* exists, bool* computed) {
  Result<FieldReadResult> r = Read(key, level);
  if (!r.ok()) {
    read_errors_.push_back(r.status());
    const Schema* s = SchemaForKey(*schema_, key);
    *exists = false;
    *computed = false;
    return s ? s->ZeroValue() : Value();
  }
  *exists = r->exists;
  *computed = r->computed;
  return std::move(r->value);
}

Value ResourceData::Get(const std::string& key) {
  bool exists, computed;
  return GetAt(key, ReadLevel::kSet, &exists, &computed);
}

// A written 0 for an integer gives {0, false}, the same flag as a key that was never set; Read
// tells the two apart.
std::pair<Value, bool> ResourceData::GetOk(const std::string& key) {
  bool exists, computed;
  Value v = GetAt(key, ReadLevel::kSet, &exists, &computed);
  const Schema* s = SchemaForKey(*schema_, key);
  bool ok = exists && !computed && !(s != nullptr && v == s->ZeroValue());
  return {std::move(v), ok};
}

// Values written during the operation stay out of both sides. Without a diff the new side is the
// configured or default value, or the recorded one if there is neither.
std::pair<Value, Value> ResourceData::GetChange(const std::string& key) {
  bool exists, computed;
  Value old_value = GetAt(key, ReadLevel::kState, &exists, &computed);
  Value new_value = GetAt(key, ReadLevel::kDiff, &exists, &computed);
  return {std::move(old_value), std::move(new_value)};
}

bool ResourceData::HasChange(const std::string& key) {
  auto [o, n] = GetChange(key);
  return !(o == n);
}

// SetUp runs before mu_ is taken, so the two locks are not nested here. Setting an empty
// identifier makes State() return null.
void ResourceData::SetId(const std::string& id) {
  SetUp();
  MutexLock lock(&mu_);
  working_->ID = id;
}

// Being const, it cannot run SetUp and falls back to the recorded state. Once working_ exists its
// identifier counts even when empty, so SetId("") is not undone by the recorded one.
std::string ResourceData::Id() const {
  if (working_) return working_->ID;
  if (state_) return state_->ID;
  return "";
}

void ResourceData::Partial(bool on) {
  partial_ = on;
  if (!on) partial_keys_.clear();
}

// Ignored outside partial mode, so Partial(true) has to come first; Partial(false) forgets the
// keys gathered so far.
void ResourceData::SetPartial(const std::string& key) {
  if (partial_) partial_keys_.insert(key);
}

StringMapField ResourceData::ConnInfo() const {
  if (working_) return working_->Ephemeral.ConnInfo;
  if (state_) return state_->Ephemeral.ConnInfo;
  return std::nullopt;
}

void ResourceData::SetConnInfo(std::map<std::string, std::string> info) {
  SetUp();
  MutexLock lock(&mu_);
  working_->Ephemeral.ConnInfo = std::move(info);
}

void ResourceData::SetType(const std::string& type) {
  SetUp();
  MutexLock lock(&mu_);
  working_->Ephemeral.Type = type;
}

std::chrono::nanoseconds ResourceData::Timeout(const std::string& key) const {
  std::string k = key;
  // std::tolower is undefined for most negative values, hence the cast to unsigned char.
  for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (timeouts_) {
    const std::optional<std::chrono::nanoseconds>* limit = nullptr;
    if (k == "create") limit = &timeouts_->Create;
    if (k == "read") limit = &timeouts_->Read;
    if (k == "update") limit = &timeouts_->Update;
    if (k == "delete") limit = &timeouts_->Delete;
    // "CREATE" with no Create limit and a Default of 5 minutes gives 5 minutes; an unknown name
    // takes the same path, as limit stays null.
    if (limit != nullptr && limit->has_value()) return **limit;
    if (timeouts_->Default) return *timeouts_->Default;
  }
  return std::chrono::minutes(20);
}

// The text is parsed only when the key is read, so one that does not fit the declared type shows
// up there as a read error at the set level.
void ResourceData::UnsafeSetFieldRaw(const std::string& key, const std::string& value) {
  SetUp();
  MutexLock lock(&mu_);
  written_[key] = value;
}

const InstanceState& ResourceData::working_state() {
  SetUp();
  return *working_;
}

const FlatMap& ResourceData::written() {
  SetUp();
  return written_;
}

}  // namespace mireval::framework
