// ResourceData::Set and the flat-key writer: a typed value becomes texts
// under flat keys. A write is built completely before anything is stored,
// so a failing write leaves the written values as they were.

#include "framework/resource_data.h"

#include <cmath>
#include <limits>

#include "framework/convert.h"

namespace mireval::framework {
namespace {

std::string KindName(const Value& v) {
  std::string_view name = ValueKindName(v.kind());
  return name.empty() ? "nil" : std::string(name);
}

Status KindError(const std::string& key, const char* expected, const Value& v) {
  return Status::Error(key + ": expected type '" + expected + "', got unconvertible type '" +
                       KindName(v) + "'");
}

// Numbers convert among themselves, but other kinds must match: an integer for a TypeString
// attribute is an error. None gives the empty text, so its key is still written.
Result<std::string> PrimitiveText(const std::string& key, const Schema& s, const Value& v) {
  if (v.is_none()) return std::string();
  if (s.Type == TypeString) {
    if (!v.is_string()) return KindError(key, "string", v);
    return v.AsString();
  }
  if (s.Type == TypeBool) {
    if (v.kind() != ValueKind::kBool) return KindError(key, "bool", v);
    return std::string(v.AsBool() ? "true" : "false");
  }
  if (s.Type == TypeInt) {
    if (v.is_signed()) return std::to_string(v.AsInt());
    if (v.is_unsigned()) {
      if (v.AsUint() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Status::Error(key + ": " + std::to_string(v.AsUint()) + " is out of range for int");
      }
      return std::to_string(v.AsUint());
    }
    if (v.is_float()) {
      double t = std::trunc(v.AsFloat());
      // Casting an out-of-range double to int64_t is undefined, so the range is checked first. The
      // upper bound 2^63 is itself excluded because it does not fit, while -2^63 does; the negated
      // test also refuses NaN, which fails both comparisons. Truncation is toward zero: 2.9 gives
      // "2" and -2.9 gives "-2".
      if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) {
        return Status::Error(key + ": " + FormatFloat(v.AsFloat()) + " is out of range for int");
      }
      return std::to_string(static_cast<int64_t>(t));
    }
    return KindError(key, "int", v);
  }
  if (s.Type == TypeFloat) {
    if (v.is_float()) return FormatFloatG(v.AsFloat());
    if (v.is_signed()) return FormatFloatG(static_cast<double>(v.AsInt()));
    if (v.is_unsigned()) return FormatFloatG(static_cast<double>(v.AsUint()));
    return KindError(key, "float", v);
  }
  return Status::Error(key + ": cannot write a " + s.Type.String() + " as one text");
}

// Declared ahead because elements and block attributes can be nested fields themselves, so the
// writers below call each other recursively.
Status WriteField(const std::string& key, const Schema& s, const Value& v, FlatMap* out);

// A nested block's element: a map of its attribute values.
Status WriteBlock(const std::string& key, const Resource& block, const Value& v, FlatMap* out) {
  // A none element writes no keys, yet the list's count still includes it.
  if (v.is_none()) return Status::Ok();
  if (v.kind() != ValueKind::kMap && v.kind() != ValueKind::kStringMap) {
    return KindError(key, "map[string]interface {}", v);
  }
  for (const auto& [name, field] : block.Schema) {
    Value member;
    if (v.kind() == ValueKind::kMap) {
      auto it = v.AsMap().find(name);
      if (it != v.AsMap().end()) member = it->second;
    } else {
      auto it = v.AsStringMap().find(name);
      if (it != v.AsStringMap().end()) member = Value::String(it->second);
    }
    // An absent primitive is still written, as the empty text, but an absent list, map or set is
    // skipped and so gets no count key.
    if (member.is_none() && field.Type != TypeString && field.Type != TypeBool &&
        field.Type != TypeInt && field.Type != TypeFloat) {
      continue;
    }
    if (Status st = WriteField(key + "." + name, field, member, out); !st.ok()) return st;
  }
  return Status::Ok();
}

Status WriteElement(const std::string& key, const Schema& s, const Value& e, FlatMap* out) {
  if (auto* elem = std::get_if<std::shared_ptr<Schema>>(&s.Elem); elem && *elem) {
    return WriteField(key, **elem, e, out);
  }
  if (auto* block = std::get_if<std::shared_ptr<Resource>>(&s.Elem); block && *block) {
    return WriteBlock(key, **block, e, out);
  }
  return Status::Error(key + ": the element type is not declared");
}

Status WriteList(const std::string& key, const Schema& s, const Value& v, FlatMap* out) {
  // None writes an empty list: the count key is "0" and no elements follow.
  std::optional<ValueList> elems = v.is_none() ? ValueList() : ListElements(v);
  if (!elems) return KindError(key, "[]interface {}", v);
  if (s.Type == TypeSet) {
    // Going through a Set gives each element its hash, which serves as the selector in its key.
    // The count comes from the set, not the input, so it matches the items written if adding
    // merges duplicates.
    Set set = ZeroSet(s);
    for (const Value& e : *elems) set.Add(e);
    (*out)[key + ".#"] = std::to_string(set.Len());
    for (const auto& [hash, e] : set.items()) {
      if (Status st = WriteElement(key + "." + std::to_string(hash), s, e, out); !st.ok()) {
        return st;
      }
    }
    return Status::Ok();
  }
  (*out)[key + ".#"] = std::to_string(elems->size());
  // The list "a", "b" under key k gives k.# = "2", k.0 = "a" and k.1 = "b".
  for (size_t i = 0; i < elems->size(); ++i) {
    if (Status st = WriteElement(key + "." + std::to_string(i), s, (*elems)[i], out); !st.ok()) {
      return st;
    }
  }
  return Status::Ok();
}

Status WriteMap(const std::string& key, const Schema& s, const Value& v, FlatMap* out) {
  static const Schema kText{.Type = TypeString, .Optional = true};
  const Schema* elem = &kText;
  if (auto* e = std::get_if<std::shared_ptr<Schema>>(&s.Elem); e && *e) elem = e->get();
  // Checked before none, so even an empty write to such a map fails.
  if (std::holds_alternative<std::shared_ptr<Resource>>(s.Elem)) {
    return Status::Error(key + ": maps of nested blocks cannot be written");
  }
  if (v.is_none()) {
    (*out)[key + ".%"] = "0";
    return Status::Ok();
  }
  if (v.kind() == ValueKind::kStringMap) {
    (*out)[key + ".%"] = std::to_string(v.AsStringMap().size());
    // Elements of a text map still go through the declared element type, so a TypeInt element
    // refuses them with a kind error.
    for (const auto& [k, e] : v.AsStringMap()) {
      if (Status st = WriteField(key + "." + k, *elem, Value::String(e), out); !st.ok()) return st;
    }
    return Status::Ok();
  }
  // Every map kind we hold has text keys, so "keys must strings" cannot arise.
  if (v.kind() != ValueKind::kMap) return KindError(key, "map[string]interface {}", v);
  (*out)[key + ".%"] = std::to_string(v.AsMap().size());
  for (const auto& [k, e] : v.AsMap()) {
    if (Status st = WriteField(key + "." + k, *elem, e, out); !st.ok()) return st;
  }
  return Status::Ok();
}

// On an error out may already hold part of the write, so it must be a scratch map, as it is in
// Set.
Status WriteField(const std::string& key, const Schema& s, const Value& v, FlatMap* out) {
  if (s.Type == TypeList || s.Type == TypeSet) return WriteList(key, s, v, out);
  if (s.Type == TypeMap) return WriteMap(key, s, v, out);
  Result<std::string> text = PrimitiveText(key, s, v);
  if (!text.ok()) return text.status();
  (*out)[key] = std::move(*text);
  return Status::Ok();
}

}  // namespace

Status ResourceData::Set(const std::string& key, const Value& value) {
  SetUp();
  std::vector<std::string> address = SplitDottedKey(key);
  auto it = schema_->find(address[0]);
  if (it == schema_->end()) {
    return Status::Error("Invalid address to set: " + LiteralStringList(address));
  }
  const Schema& s = it->second;
  // A dotted key does not pass: a collection must be written whole, which keeps its count key in
  // step with its elements, and a primitive has no parts to address.
  if (address.size() > 1) {
    if (s.Type == TypeList) return Status::Error(key + ": can only set full list");
    if (s.Type == TypeMap) return Status::Error(key + ": can only set full map");
    if (s.Type == TypeSet) return Status::Error(key + ": can only set full set");
    return Status::Error("Invalid address to set: " + LiteralStringList(address));
  }
  FlatMap out;
  if (Status st = WriteField(key, s, value, &out); !st.ok()) return st;
  MutexLock lock(&mu_);
  if (s.Type == TypeList || s.Type == TypeSet || s.Type == TypeMap) {
    // A whole write replaces every element written before.
    std::string prefix = key + ".";
    // Writing the list "x" over "a", "b" would otherwise leave key.1 behind a count of 1. Keys
    // sharing a prefix are adjacent in the sorted map, and the dot in the prefix spares
    // neighbours: "tags." does not match "tags_all". erase returns the next entry, so the loop has
    // no increment.
    for (auto w = written_.lower_bound(prefix);
         w != written_.end() && w->first.compare(0, prefix.size(), prefix) == 0;) {
      w = written_.erase(w);
    }
  }
  // Erasing and storing happen under one lock, so another writer cannot come between them.
  for (auto& [k, v] : out) written_[k] = std::move(v);
  return Status::Ok();
}

}  // namespace mireval::framework
