#include "framework/records.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace mireval::framework {
namespace {

// Parses a list index: decimal, "0x"/"0X" hexadecimal or leading-"0" octal.
std::optional<uint64_t> ParseIndex(std::string_view s) {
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
    const auto digit = static_cast<uint64_t>(d), radix = static_cast<uint64_t>(base);
    if (v > (UINT64_MAX - digit) / radix) return std::nullopt;
    v = v * radix + digit;
  }
  return v;
}

bool IsUnknownText(const Value& v) { return v.is_string() && v.AsString() == kUnknownValue; }

// A found value that is present and holds the unknown marker at any depth.
bool HoldsUnknown(const std::optional<FoundValue>& v) {
  // The test for none comes first because a found value may itself be empty, as with an empty key
  // on an absent map.
  return v && !(*v)->is_none() && ContainsUnknown(**v);
}

// Element `index` of a list of primitives, as a value of its element kind.
// REQUIRES: `list` is such a list and `index` is below its length.
Value PrimitiveElement(const Value& list, size_t index) {
  const ValueKind ek = KindRow(list.kind()).element;
  return std::visit(
      [&](const auto& data) -> Value {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          return Value::String(data[index]);
        } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
          return Value::Bool(data[index]);
        } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
          return Value::Int(data[index], ek);
        } else if constexpr (std::is_same_v<T, std::vector<uint64_t>>) {
          return Value::Uint(data[index], ek);
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
          return Value::Float(data[index], ek);
        } else if constexpr (std::is_same_v<T, std::vector<Complex>>) {
          return Value::MakeComplex(data[index], ek);
        } else {
          return Value();
        }
      },
      list.storage());
}

// Whether a list holds the unknown marker as one of its own elements (not
// deeper). Only lists of arbitrary values and lists of texts hold texts.
bool ListHasUnknownText(const Value& list) {
  if (list.kind() == ValueKind::kList) {
    return std::any_of(list.AsList().begin(), list.AsList().end(), IsUnknownText);
  }
  if (list.kind() == ValueKind::kStringList) {
    const auto& texts = std::get<std::vector<std::string>>(list.storage());
    return std::find(texts.begin(), texts.end(), kUnknownValue) != texts.end();
  }
  return false;
}

// Where a dotted lookup stands: a Value held in the block, or a map held in
// the block that is not itself a Value (the block, a list-of-maps element).
struct Cursor {
  const Value* value = nullptr;
  const ValueMap* map = nullptr;
};

// Relies on one of the cursor's two pointers being set: with no map, `value` is dereferenced
// unchecked. Returns null when the cursor stands on something other than a map of values.
const ValueMap* MapAt(const Cursor& at) {
  if (at.map != nullptr) return at.map;
  return at.value->kind() == ValueKind::kMap ? &at.value->AsMap() : nullptr;
}

std::optional<FoundValue> HeldMember(const ValueMap& map, std::string_view key) {
  auto it = map.find(std::string(key));
  if (it == map.end()) return std::nullopt;
  // Points into the map instead of copying, so the result is good only while the block lives and
  // the entry stays.
  return FoundValue(&it->second);
}

// A member of a text map, or (with segments left over) the whole rest of
// the key as one member.
std::optional<FoundValue> TextMember(const StringMap& map, std::string_view part,
                                     std::string_view rest, bool last) {
  auto it = map.find(std::string(part));
  if (it == map.end()) {
    if (last) return std::nullopt;
    // Handles keys that contain dots. With {"a.b": "x"} and "a.b" left to resolve, "a" is not
    // found and the whole rest then matches.
    it = map.find(std::string(rest));
    if (it == map.end()) return std::nullopt;
    return FoundValue(Value::String(it->second));
  }
  if (!last) return std::nullopt;  // a text has no members
  return FoundValue(Value::String(it->second));
}

// One step into a list: its count ("#") or an element by index. Returns
// true when the element is held in the block and `at` moved to it; else the
// lookup ends with `*answer` (nullopt: not found).
bool StepIntoList(const Value& list, std::string_view part, bool last, Cursor* at,
                  std::optional<FoundValue>* answer) {
  // A value that is not a list counts as empty, so every index is out of range.
  const size_t count = ListLength(list).value_or(0);
  if (part == "#") {
    // A count has no members.
    if (last) {
      *answer = FoundValue(ListHasUnknownText(list) ? Value::String(std::string(kUnknownValue))
                                                    : Value::Int(static_cast<int64_t>(count)));
    }
    // With segments left over, as in "list.#.x", the answer stays unset and the lookup finds
    // nothing.
    return false;
  }
  std::optional<uint64_t> index = ParseIndex(part);
  // A malformed index and one past the end both mean not found, not an error.
  if (!index || *index >= count) return false;
  if (list.kind() == ValueKind::kList) {
    *at = Cursor{.value = &list.AsList()[*index]};
    return true;
  }
  if (list.kind() == ValueKind::kMapList) {
    *at = Cursor{.map = &list.AsMapList()[*index]};
    return true;
  }
  // An element of a list of primitives has no members.
  if (last) *answer = FoundValue(PrimitiveElement(list, *index));
  return false;
}

}  // namespace

// Empty segments are kept: "a..b" gives "a", "" and "b", and an empty key gives one empty part.
// The result therefore has one part more than the key has dots.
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

std::optional<size_t> ListLength(const Value& v) {
  return std::visit(
      [&](const auto& data) -> std::optional<size_t> {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, ValueList>) {
          // Storage of this type is not proof enough; the value must also report itself as a list.
          if (!v.is_list()) return std::nullopt;
          return data.size();
        } else if constexpr (std::is_same_v<T, MapList> ||
                             std::is_same_v<T, std::vector<std::string>> ||
                             std::is_same_v<T, std::vector<bool>> ||
                             std::is_same_v<T, std::vector<int64_t>> ||
                             std::is_same_v<T, std::vector<uint64_t>> ||
                             std::is_same_v<T, std::vector<double>> ||
                             std::is_same_v<T, std::vector<Complex>>) {
          return data.size();
        } else {
          return std::nullopt;
        }
      },
      v.storage());
}

// Returns copies in list order, each map or primitive wrapped as a Value. Nullopt means the value
// is no list, which differs from an empty result for an empty list.
std::optional<ValueList> ListElements(const Value& v) {
  std::optional<size_t> count = ListLength(v);
  if (!count) return std::nullopt;
  if (v.kind() == ValueKind::kList) return v.AsList();
  ValueList out;
  out.reserve(*count);
  if (v.kind() == ValueKind::kMapList) {
    for (const ValueMap& m : v.AsMapList()) out.push_back(Value::Map(m));
    return out;
  }
  for (size_t i = 0; i < *count; ++i) out.push_back(PrimitiveElement(v, i));
  return out;
}

// The walk keeps a reference to where it stands, so nothing is copied until
// an answer has to be made.
std::optional<FoundValue> LookupDotted(const ValueMapField& map, std::string_view key) {
  // An empty key asks for the whole block. An absent block then gives a found but empty value,
  // whereas any other key on it is not found.
  if (key.empty()) return map ? FoundValue(Value::Map(*map)) : FoundValue(Value());
  if (!map) return std::nullopt;
  Cursor at{.map = &*map};
  // The map `at` was found in and where that segment starts: a text reached
  // with segments left over may begin a map key that contains dots.
  const ValueMap* found_in = nullptr;
  // Kept as an offset into `key`, so the retry can take everything from that segment onward as one
  // name.
  size_t found_from = 0;
  for (size_t start = 0;;) {
    const size_t dot = key.find('.', start);
    const bool last = dot == std::string_view::npos;
    const std::string_view part = key.substr(start, last ? dot : dot - start);
    const std::string_view rest = key.substr(start);
    if (const ValueMap* m = MapAt(at)) {
      auto it = m->find(std::string(part));
      if (it == m->end()) {
        // The rest of the key is tried as one dotted name only below the top level. For
        // "tags.a.b", a map under "tags" without "a" is asked for "a.b".
        if (start == 0 || last) return std::nullopt;
        return HeldMember(*m, rest);
      }
      found_in = m;
      found_from = start;
      at = Cursor{.value = &it->second};
    } else if (at.value->kind() == ValueKind::kStringMap) {
      return TextMember(at.value->AsStringMap(), part, rest, last);
    } else if (ListLength(*at.value)) {
      std::optional<FoundValue> answer;
      // False means the lookup is over, with or without an answer; true means the cursor now
      // stands on the element.
      if (!StepIntoList(*at.value, part, last, &at, &answer)) return answer;
      // A list element was not reached by a map key, so a text found here has no dotted name to
      // retry.
      found_in = nullptr;
    } else if (at.value->is_string() && found_in != nullptr) {
      // With {"a": "x", "a.b": "y"} the key "a.b" first reaches the text "x". The walk then goes
      // back to the map that held it and finds "y" under the full name.
      return HeldMember(*found_in, key.substr(found_from));
    } else {
      return std::nullopt;  // no value, or a primitive with segments left over
    }
    // A list-of-maps element is not stored as a Value, so it has to be copied into one; anything
    // else is returned by reference.
    if (last) return at.value ? FoundValue(at.value) : FoundValue(Value::Map(*at.map));
    start = dot + 1;
  }
}

bool ContainsUnknown(const Value& v) {
  auto in_map = [](const ValueMap& m) {
    for (const auto& [k, e] : m) {
      // A map key equal to the marker counts as well as a value, and nested values are searched
      // recursively.
      if (k == kUnknownValue || ContainsUnknown(e)) return true;
    }
    return false;
  };
  switch (v.kind()) {
    case ValueKind::kString:
      return IsUnknownText(v);
    case ValueKind::kMap:
      return in_map(v.AsMap());
    case ValueKind::kStringMap:
      for (const auto& [k, e] : v.AsStringMap()) {
        if (k == kUnknownValue || e == kUnknownValue) return true;
      }
      return false;
    case ValueKind::kList:
      return std::any_of(v.AsList().begin(), v.AsList().end(), ContainsUnknown);
    case ValueKind::kMapList:
      return std::any_of(v.AsMapList().begin(), v.AsMapList().end(), in_map);
    case ValueKind::kStringList:
      return ListHasUnknownText(v);
    default:
      return false;  // numbers, booleans, byte strings and their lists hold no text
  }
}

// ---- ResourceConfig ----

std::optional<FoundValue> ResourceConfig::Get(std::string_view key) const {
  bool computed;
  return Get(key, &computed);
}

std::optional<FoundValue> ResourceConfig::Get(std::string_view key, bool* computed) const {
  // The search covers the whole found value, so asking for a list or map with one unknown element
  // deep inside counts as computed.
  std::optional<FoundValue> v = LookupDotted(Config, key);
  *computed = HoldsUnknown(v);
  // A computed key is answered from Raw, which may not hold it. The result can then be nullopt
  // while `computed` is true.
  return *computed ? LookupDotted(Raw, key) : v;
}

std::optional<FoundValue> ResourceConfig::GetRaw(std::string_view key) const {
  return LookupDotted(Raw, key);
}

bool ResourceConfig::IsComputed(std::string_view key) const {
  return HoldsUnknown(LookupDotted(Config, key));
}

bool ResourceConfig::IsSet(std::string_view key) const {
  bool computed;
  std::optional<FoundValue> v = Get(key, &computed);
  // A computed key counts as set even if Raw has nothing for it.
  return computed || v.has_value();
}

// Reports every missing key in the order given, instead of stopping at the first. An empty result
// means that all are set.
std::vector<Status> ResourceConfig::CheckSet(const std::vector<std::string>& keys) const {
  std::vector<Status> errors;
  for (const std::string& k : keys) {
    if (!IsSet(k)) errors.push_back(Status::Error(k + " must be set"));
  }
  return errors;
}

bool ResourceConfig::Equal(const ResourceConfig* other) const {
  if (other == nullptr) return false;
  // Sorting copies makes the order of the computed keys irrelevant, while duplicates still count.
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
  MutexLock lock(mu_.get());
  // Only the ID decides: a state with attributes but no ID is empty.
  return ID.empty();
}

bool InstanceState::Equal(const InstanceState* other) const {
  if (other == nullptr) return false;
  if (other == this) return true;
  MutexLock lock(mu_.get());
  // Absent and empty attribute maps both hold no attributes.
  auto attrs = [](const StringMapField& m) {
    return m ? *m : std::map<std::string, std::string>();
  };
  auto meta = [](const ValueMapField& m) { return m ? *m : ValueMap(); };
  // Ephemeral is left out, so states that differ only in connection details are equal.
  return ID == other->ID && attrs(Attributes) == attrs(other->Attributes) &&
         meta(Meta) == meta(other->Meta) && Tainted == other->Tainted;
}

std::unique_ptr<InstanceState> InstanceState::MergeDiff(const InstanceDiff* diff) const {
  return framework::MergeDiff(this, diff);
}

void InstanceState::Set(const InstanceState& other) {
  if (&other == this) return;
  MutexLock lock(mu_.get());
  // Copies field by field, leaving the mutex held here in place.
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

// Returns a new state and changes neither input. A null state starts from a blank one, and a null
// diff gives a copy with its maps filled in.
std::unique_ptr<InstanceState> MergeDiff(const InstanceState* state, const InstanceDiff* diff) {
  std::unique_ptr<InstanceState> result;
  if (state != nullptr) {
    // The lock covers only the copying and is released before CopyAttributes takes the diff's
    // lock, so the two are not nested.
    MutexLock lock(state->mu_.get());
    result = std::make_unique<InstanceState>(*state);
  } else {
    result = std::make_unique<InstanceState>();
  }
  // Callers can rely on these maps being present, if empty, in every result, and the loop below
  // writes through Attributes unchecked.
  if (!result->Attributes) result->Attributes.emplace();
  if (!result->Meta) result->Meta.emplace();
  if (!result->Ephemeral.ConnInfo) result->Ephemeral.ConnInfo.emplace();
  if (diff == nullptr) return result;
  for (const auto& [key, attr] : diff->CopyAttributes()) {
    if (attr == nullptr) continue;
    // Removal is tested first, so it wins over a computed value. A state of {a: 1, b: 2} with `a`
    // removed and `b` changed to 3 becomes {b: 3}.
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
