// Validate, ValidateResource and ValidateDataSource: configuration
// validation of provider, resource and data-source blocks, down to each
// attribute. Validation only reads the configuration; every problem becomes a
// message and nothing stops at the first one. The provider's definition
// checks, which run first, are in schema_check.cpp.

#include "framework/schema.h"

#include <string>
#include <utility>

#include "framework/convert.h"
#include "framework/records.h"

namespace mireval::framework {
namespace {

constexpr char kInternalValidationFailed[] =
    "Internal validation of the provider failed! This is always a bug\n"
    "with the provider itself, and not a user issue. Please report\n"
    "this bug:\n\n";

// A null configuration reads as one with nothing set, so required fields are still reported
// instead of the pointer being followed.
std::optional<FoundValue> ConfigGet(const ResourceConfig* c, const std::string& key) {
  if (c == nullptr) return std::nullopt;
  return c->Get(key);
}

bool ConfigComputed(const ResourceConfig* c, const std::string& key) {
  return c != nullptr && c->IsComputed(key);
}

// Builds the dotted path used both for lookups and in messages: "disk.0" and "size" give
// "disk.0.size", while the empty root prefix gives just "size".
std::string Join(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "." + name;
}

// Keeps the order of the findings within each list, so messages follow the order in which the
// checks ran.
void Append(ValidationResult* into, ValidationResult from) {
  for (std::string& w : from.warnings) into->warnings.push_back(std::move(w));
  for (Status& e : from.errors) into->errors.push_back(std::move(e));
}

ValidationResult Error(std::string text) {
  ValidationResult r;
  r.errors.push_back(Status::Error(std::move(text)));
  return r;
}

bool IsMapKind(const Value& v) {
  return v.kind() == ValueKind::kMap || v.kind() == ValueKind::kStringMap;
}

bool IsListKind(const Value& v) { return ListLength(v).has_value(); }

// Declared early because blocks recurse: ValidateBlock leads through attributes and list elements
// back to itself for nested resources.
ValidationResult ValidateBlock(const std::string& prefix, const SchemaMap& schema,
                               const ResourceConfig* c);

// Checks shape, then convertibility to the schema type, then the custom rule. ValidateFunc
// receives the converted value, not the raw one, and does not run for computed or empty values.
ValidationResult ValidatePrimitive(const std::string& key, const Value& v, const Schema& s,
                                   const ResourceConfig* c) {
  // The shape comes first, even for a value that is not yet known.
  if (IsMapKind(v)) return Error(key + " must be a single value, not a map");
  if (IsListKind(v)) return Error(key + " must be a single value, not a list");
  if (ConfigComputed(c, key) || v.is_none()) return {};
  Result<Value> converted = ConvertTo(v, s.Type);
  if (!converted.ok()) return Error(key + ": " + converted.status().message());
  if (s.ValidateFunc) return s.ValidateFunc(*converted, key);
  return {};
}

// An element is either a nested block or a single value, depending on what Elem holds. For a
// block, the key becomes the new prefix and the fields are looked up again by path in the
// configuration, so v serves only for the shape check.
ValidationResult ValidateElement(const std::string& key, const Value& v, const Schema& s,
                                 const ResourceConfig* c) {
  if (auto* block = std::get_if<std::shared_ptr<Resource>>(&s.Elem); block && *block) {
    if (ConfigComputed(c, key)) return {};
    if (!IsMapKind(v)) return Error(key + ": should be a map");
    return ValidateBlock(key, (*block)->Schema, c);
  }
  // Used when Elem holds no usable schema, so that untyped elements are checked as text.
  static const Schema kText{.Type = TypeString, .Optional = true};
  const Schema* elem = &kText;
  if (auto* e = std::get_if<std::shared_ptr<Schema>>(&s.Elem); e && *e) elem = e->get();
  if (elem->Type == TypeList || elem->Type == TypeSet || elem->Type == TypeMap) {
    return {};  // collections of collections are not validated element-wise
  }
  return ValidatePrimitive(key, v, *elem, c);
}

// Checks the collection first and its elements second. A wrong item count returns at once, without
// element messages; otherwise the findings of all elements are gathered under keys such as
// "ports.0" and "ports.1".
ValidationResult ValidateList(const std::string& key, const Value& v, const Schema& s,
                              const ResourceConfig* c) {
  if (ConfigComputed(c, key)) return {};
  std::optional<ValueList> elems = ListElements(v);
  // With PromoteSingle, a value that is not a list counts as a list of one, so it must also
  // satisfy the item limits.
  if (!elems && s.PromoteSingle) elems = ValueList{v};
  if (!elems) return Error(key + ": should be a list");
  const int64_t n = static_cast<int64_t>(elems->size());
  // A limit of zero or less means no limit. With MaxItems at 1, two elements fail and one passes.
  if (s.MaxItems > 0 && n > s.MaxItems) {
    return Error(key + ": attribute supports " + std::to_string(s.MaxItems) +
                 " item maximum, config has " + std::to_string(n) + " declared");
  }
  if (s.MinItems > 0 && n < s.MinItems) {
    return Error(key + ": attribute supports " + std::to_string(s.MinItems) +
                 " item as a minimum, config has " + std::to_string(n) + " declared");
  }
  ValidationResult r;
  for (size_t i = 0; i < elems->size(); ++i) {
    Append(&r, ValidateElement(key + "." + std::to_string(i), (*elems)[i], s, c));
  }
  return r;
}

// Checks each entry as a single value under the path key.name. String maps have their texts
// wrapped as values first, so both map kinds go through the same element schema and give the same
// messages.
ValidationResult ValidateMap(const std::string& key, const Value& v, const Schema& s,
                             const ResourceConfig* c) {
  if (ConfigComputed(c, key)) return {};
  if (!IsMapKind(v)) return Error(key + ": should be a map");
  static const Schema kText{.Type = TypeString, .Optional = true};
  const Schema* elem = &kText;
  if (auto* e = std::get_if<std::shared_ptr<Schema>>(&s.Elem); e && *e) elem = e->get();
  ValidationResult r;
  if (v.kind() == ValueKind::kStringMap) {
    for (const auto& [k, e] : v.AsStringMap()) {
      Append(&r, ValidatePrimitive(key + "." + k, Value::String(e), *elem, c));
    }
    return r;
  }
  for (const auto& [k, e] : v.AsMap()) Append(&r, ValidatePrimitive(key + "." + k, e, *elem, c));
  return r;
}

// Settles first whether there is a value at all, then whether it may be set, then whether it
// conflicts, and only then checks its content. Each of the early failures returns alone, so one
// attribute does not report both a conflict and a type error.
ValidationResult ValidateAttribute(const std::string& key, const Schema& s,
                                   const ResourceConfig* c) {
  std::optional<FoundValue> raw = ConfigGet(c, key);
  // A default stands in for the missing value and passes through the same checks as a configured
  // one. An empty default leaves the field unset, so a required field still fails.
  if (!raw && s.DefaultFunc) {
    Result<Value> d = s.DefaultFunc();
    if (!d.ok()) return Error(Quote(key) + ", error loading default: " + d.status().message());
    if (!d->is_none()) raw.emplace(std::move(*d));
  }
  if (!raw) {
    if (s.Required) return Error(Quote(key) + ": required field is not set");
    return {};
  }
  // A field that is neither required nor optional can only be filled by the provider, so any value
  // for it is an error.
  if (!s.Required && !s.Optional) return Error(Quote(key) + ": this field cannot be set");
  // Each name is looked up as written, from the root of the configuration and without the current
  // prefix. Only configured values count, not the other field's default, and the first conflict
  // found ends the search.
  for (const std::string& other : s.ConflictsWith) {
    if (std::optional<FoundValue> ov = ConfigGet(c, other)) {
      return Error(Quote(key) + ": conflicts with " + other + " (" + LiteralValue(**ov) + ")");
    }
  }
  ValidationResult r;
  if (s.Type == TypeList || s.Type == TypeSet) {
    r = ValidateList(key, **raw, s, c);
  } else if (s.Type == TypeMap) {
    r = ValidateMap(key, **raw, s, c);
  } else {
    r = ValidatePrimitive(key, **raw, s, c);
  }
  // Reached only when the field has a value, so an unused deprecated or removed field stays
  // silent. Both notes are added to the content findings rather than replacing them.
  if (!s.Deprecated.empty()) r.warnings.push_back(Quote(key) + ": [DEPRECATED] " + s.Deprecated);
  if (!s.Removed.empty()) {
    r.errors.push_back(Status::Error(Quote(key) + ": [REMOVED] " + s.Removed));
  }
  return r;
}

// The keys a block holds: the map under `prefix` (the whole Config for the
// empty prefix).
std::vector<std::string> BlockKeys(const std::string& prefix, const ResourceConfig* c) {
  std::vector<std::string> keys;
  // An absent block or one that is not a map yields no keys, and so no unknown-key errors; its
  // shape is judged elsewhere.
  std::optional<FoundValue> block = ConfigGet(c, prefix);
  if (!block) return keys;
  const Value& map = **block;
  if (map.kind() == ValueKind::kMap) {
    for (const auto& [k, v] : map.AsMap()) keys.push_back(k);
  } else if (map.kind() == ValueKind::kStringMap) {
    for (const auto& [k, v] : map.AsStringMap()) keys.push_back(k);
  }
  return keys;
}

// Makes two passes: schema to configuration finds missing and bad values, configuration to schema
// finds unknown keys. With only "size" in the schema, a block holding "size" and "color" has
// "size" validated and "color" reported. The exemption for "timeouts" holds at the root only, so a
// nested key of that name must be in the schema.
ValidationResult ValidateBlock(const std::string& prefix, const SchemaMap& schema,
                               const ResourceConfig* c) {
  ValidationResult r;
  for (const auto& [name, s] : schema) Append(&r, ValidateAttribute(Join(prefix, name), s, c));
  for (const std::string& k : BlockKeys(prefix, c)) {
    // The time limits are decoded when planning, never reported here.
    if (schema.count(k) != 0 || (prefix.empty() && k == "timeouts")) continue;
    r.errors.push_back(Status::Error(prefix + ": invalid or unknown key: " + k));
  }
  return r;
}

ValidationResult ValidateNamed(const std::map<std::string, Resource>& map, const std::string& name,
                               const ResourceConfig* config, const char* what) {
  auto it = map.find(name);
  if (it == map.end()) return Error(std::string("Provider doesn't support ") + what + ": " + name);
  return it->second.Validate(config);
}

}  // namespace

ValidationResult SchemaMap::Validate(const ResourceConfig* config) const {
  return ValidateBlock("", *this, config);
}

// The deprecation message depends only on the resource, not on its configuration, so it is added
// on each call, after the schema findings.
ValidationResult Resource::Validate(const ResourceConfig* config) const {
  ValidationResult r = Schema.Validate(config);
  if (!deprecationMessage.empty()) r.warnings.push_back(deprecationMessage);
  return r;
}

// The provider's own definition is checked first. If that fails, its message is the only result,
// since findings based on a faulty schema would mean little.
ValidationResult Provider::Validate(const ResourceConfig* config) {
  if (Status st = InternalValidate(); !st.ok()) {
    return Error(kInternalValidationFailed + st.message());
  }
  return Schema.Validate(config);
}

ValidationResult Provider::ValidateResource(const std::string& type, const ResourceConfig* config) {
  return ValidateNamed(ResourcesMap, type, config, "resource");
}

ValidationResult Provider::ValidateDataSource(const std::string& type,
                                              const ResourceConfig* config) {
  return ValidateNamed(DataSourcesMap, type, config, "data source");
}

}  // namespace mireval::framework
