#include "framework/records.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace mireval::framework {
namespace {

std::string JoinFrom(const std::vector<std::string>& parts, size_t from) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) {
    if (i > from) out += '.';
    out += parts[i];
  }
  return out;
}

// Parses a list index: decimal, "0x"/"0X" hexadecimal or leading-"0" octal.
std::optional<uint64_t> ParseIndex(const std::string& s) {
  if (s.empty() || s[0] == '-' || s[0] == '+') return std::nullopt;
  int base = 10;
  size_t start = 0;
  if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    start = 2;
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8;
    start = 1;
  }
  if (start >= s.size()) return std::nullopt;
  uint64_t v = 0;
  for (size_t i = start; i < s.size(); ++i) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    if (d >= base) return std::nullopt;
    if (v > (UINT64_MAX - d) / base) return std::nullopt;
    v = v * base + d;
  }
  return v;
}

ValueKind ElementKind(ValueKind list) {
  switch (list) {
    case ValueKind::kIntList:
      return ValueKind::kInt;
    case ValueKind::kInt8List:
      return ValueKind::kInt8;
    case ValueKind::kInt16List:
      return ValueKind::kInt16;
    case ValueKind::kInt32List:
      return ValueKind::kInt32;
    case ValueKind::kInt64List:
      return ValueKind::kInt64;
    case ValueKind::kUintList:
      return ValueKind::kUint;
    case ValueKind::kUint16List:
      return ValueKind::kUint16;
    case ValueKind::kUint32List:
      return ValueKind::kUint32;
    case ValueKind::kUint64List:
      return ValueKind::kUint64;
    case ValueKind::kUintptrList:
      return ValueKind::kUintptr;
    case ValueKind::kFloat32List:
      return ValueKind::kFloat32;
    case ValueKind::kFloat64List:
      return ValueKind::kFloat64;
    case ValueKind::kComplex64List:
      return ValueKind::kComplex64;
    case ValueKind::kComplex128List:
      return ValueKind::kComplex128;
    default:
      return ValueKind::kNone;
  }
}

bool IsUnknownText(const Value& v) { return v.is_string() && v.AsString() == kUnknownValue; }

// Looks `key` up in a map value of either map kind.
std::optional<Value> MapMember(const Value& map, const std::string& key) {
  if (map.kind() == ValueKind::kMap) {
    auto it = map.AsMap().find(key);
    if (it == map.AsMap().end()) return std::nullopt;
    return it->second;
  }
  auto it = map.AsStringMap().find(key);
  if (it == map.AsStringMap().end()) return std::nullopt;
  return Value::String(it->second);
}

}  // namespace

std::vector<std::string> SplitDottedKey(std::string_view key) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = key.find('.', start);
    if (dot == std::string_view::npos) {
      parts.emplace_back(key.substr(start));
      return parts;
    }
    parts.emplace_back(key.substr(start, dot - start));
    start = dot + 1;
  }
}

std::optional<ValueList> ListElements(const Value& v) {
  ValueKind ek = ElementKind(v.kind());
  return std::visit(
      [&](const auto& data) -> std::optional<ValueList> {
        using T = std::decay_t<decltype(data)>;
        ValueList out;
        if constexpr (std::is_same_v<T, ValueList>) {
          if (!v.is_list()) return std::nullopt;
          return data;
        } else if constexpr (std::is_same_v<T, MapList>) {
          for (const auto& m : data) out.push_back(Value::Map(m));
          return out;
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          for (const auto& s : data) out.push_back(Value::String(s));
          return out;
        } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
          for (bool b : data) out.push_back(Value::Bool(b));
          return out;
        } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
          for (int64_t x : data) out.push_back(Value::Int(x, ek));
          return out;
        } else if constexpr (std::is_same_v<T, std::vector<uint64_t>>) {
          for (uint64_t x : data) out.push_back(Value::Uint(x, ek));
          return out;
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
          for (double x : data) out.push_back(Value::Float(x, ek));
          return out;
        } else if constexpr (std::is_same_v<T, std::vector<Complex>>) {
          for (const Complex& x : data) out.push_back(Value::MakeComplex(x, ek));
          return out;
        } else {
          return std::nullopt;
        }
      },
      v.storage());
}

std::optional<Value> LookupDotted(const ValueMapField& map, std::string_view key) {
  Value root = Value::Map(map ? *map : ValueMap());
  if (key.empty()) return map ? std::optional<Value>(root) : std::optional<Value>(Value());
  std::vector<std::string> parts = SplitDottedKey(key);
  Value current = root;
  Value last_container = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    ValueKind kind = current.kind();
    if (kind == ValueKind::kNone) return std::nullopt;
    if (kind == ValueKind::kMap || kind == ValueKind::kStringMap) {
      std::optional<Value> member = MapMember(current, part);
      if (!member) {
        if (i == 0 || i + 1 == parts.size()) return std::nullopt;
        return MapMember(current, JoinFrom(parts, i));
      }
      last_container = std::move(current);
      current = std::move(*member);
      continue;
    }
    if (std::optional<ValueList> elems = ListElements(current)) {
      if (part == "#") {
        bool unknown = std::any_of(elems->begin(), elems->end(), IsUnknownText);
        current = unknown ? Value::String(std::string(kUnknownValue))
                          : Value::Int(static_cast<int64_t>(elems->size()));
        last_container = Value();
        continue;
      }
      std::optional<uint64_t> index = ParseIndex(part);
      if (!index || *index >= elems->size()) return std::nullopt;
      last_container = std::move(current);
      current = std::move((*elems)[*index]);
      continue;
    }
    if (kind == ValueKind::kString) {
      // The previous segment began a map key that contains dots.
      if (last_container.kind() != ValueKind::kMap) return std::nullopt;
      return MapMember(last_container, JoinFrom(parts, i - 1));
    }
    return std::nullopt;  // a primitive with segments still to go
  }
  return current;
}

bool ContainsUnknown(const Value& v) {
  if (IsUnknownText(v)) return true;
  if (v.kind() == ValueKind::kMap) {
    for (const auto& [k, e] : v.AsMap()) {
      if (k == kUnknownValue || ContainsUnknown(e)) return true;
    }
    return false;
  }
  if (v.kind() == ValueKind::kStringMap) {
    for (const auto& [k, e] : v.AsStringMap()) {
      if (k == kUnknownValue || e == kUnknownValue) return true;
    }
    return false;
  }
  if (std::optional<ValueList> elems = ListElements(v)) {
    return std::any_of(elems->begin(), elems->end(), ContainsUnknown);
  }
  return false;
}

// ---- ResourceConfig ----

std::optional<Value> ResourceConfig::Get(std::string_view key) const {
  return IsComputed(key) ? LookupDotted(Raw, key) : LookupDotted(Config, key);
}

std::optional<Value> ResourceConfig::GetRaw(std::string_view key) const {
  return LookupDotted(Raw, key);
}

bool ResourceConfig::IsComputed(std::string_view key) const {
  std::optional<Value> v = LookupDotted(Config, key);
  return v && !v->is_none() && ContainsUnknown(*v);
}

bool ResourceConfig::IsSet(std::string_view key) const {
  return IsComputed(key) || Get(key).has_value();
}

std::vector<Status> ResourceConfig::CheckSet(const std::vector<std::string>& keys) const {
  std::vector<Status> errors;
  for (const std::string& k : keys) {
    if (!IsSet(k)) errors.push_back(Status::Error(k + " must be set"));
  }
  return errors;
}

bool ResourceConfig::Equal(const ResourceConfig* other) const {
  if (other == nullptr) return false;
  std::vector<std::string> a = ComputedKeys, b = other->ComputedKeys;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b && Raw == other->Raw && Config == other->Config;
}

std::unique_ptr<ResourceConfig> ResourceConfig::DeepCopy() const {
  return std::make_unique<ResourceConfig>(*this);
}

bool ConfigIsSet(const ResourceConfig* config, std::string_view key) {
  return config != nullptr && config->IsSet(key);
}

bool ConfigsEqual(const ResourceConfig* a, const ResourceConfig* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->Equal(b);
}

std::unique_ptr<ResourceConfig> DeepCopyConfig(const ResourceConfig* config) {
  return config ? config->DeepCopy() : nullptr;
}

// ---- InstanceState ----

std::unique_ptr<InstanceState> InstanceState::DeepCopy() const {
  return std::make_unique<InstanceState>(*this);
}

bool InstanceState::Empty() const {
  std::lock_guard<std::mutex> lock(mu_.get());
  return ID.empty();
}

bool InstanceState::Equal(const InstanceState* other) const {
  if (other == nullptr) return false;
  if (other == this) return true;
  std::lock_guard<std::mutex> lock(mu_.get());
  // Absent and empty attribute maps both hold no attributes.
  auto attrs = [](const StringMapField& m) {
    return m ? *m : std::map<std::string, std::string>();
  };
  auto meta = [](const ValueMapField& m) { return m ? *m : ValueMap(); };
  return ID == other->ID && attrs(Attributes) == attrs(other->Attributes) &&
         meta(Meta) == meta(other->Meta) && Tainted == other->Tainted;
}

std::unique_ptr<InstanceState> InstanceState::MergeDiff(const InstanceDiff* diff) const {
  return framework::MergeDiff(this, diff);
}

void InstanceState::Set(const InstanceState& other) {
  if (&other == this) return;
  std::lock_guard<std::mutex> lock(mu_.get());
  ID = other.ID;
  Attributes = other.Attributes;
  Ephemeral = other.Ephemeral;
  Meta = other.Meta;
  Tainted = other.Tainted;
}

bool StateEmpty(const InstanceState* state) { return state == nullptr || state->Empty(); }

bool StatesEqual(const InstanceState* a, const InstanceState* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->Equal(b);
}

std::unique_ptr<InstanceState> DeepCopyState(const InstanceState* state) {
  return state ? state->DeepCopy() : nullptr;
}

std::unique_ptr<InstanceState> MergeDiff(const InstanceState* state, const InstanceDiff* diff) {
  std::unique_ptr<InstanceState> result;
  if (state != nullptr) {
    std::lock_guard<std::mutex> lock(state->mu_.get());
    result = std::make_unique<InstanceState>(*state);
  } else {
    result = std::make_unique<InstanceState>();
  }
  if (!result->Attributes) result->Attributes.emplace();
  if (!result->Meta) result->Meta.emplace();
  if (!result->Ephemeral.ConnInfo) result->Ephemeral.ConnInfo.emplace();
  if (diff == nullptr) return result;
  for (const auto& [key, attr] : diff->CopyAttributes()) {
    if (attr == nullptr) continue;
    if (attr->NewRemoved) {
      result->Attributes->erase(key);
    } else if (attr->NewComputed) {
      (*result->Attributes)[key] = std::string(kUnknownValue);
    } else {
      (*result->Attributes)[key] = attr->New;
    }
  }
  return result;
}

// ---- ResourceAttrDiff ----

bool ResourceAttrDiff::Empty() const { return Old == New && !NewComputed && !NewRemoved; }

}  // namespace mireval::framework
