/*
 * Supplies the zero and default values of declared types, the hash functions for set elements, and
 * quoted forms of strings and name lists. Hashing builds a canonical text first: AppendCanonical
 * writes the kind name, AppendHeld goes down into nested values and comes back to AppendCanonical
 * for each, and AppendFlat writes the leaves. HashText then reduces the text to a number, and
 * ZeroSet picks the function for a declaration.
 */
#include "framework/schema.h"

#include <cstdio>

namespace mireval::framework {
namespace {

void AppendCanonical(const Value& v, std::string* out);

// The contents of a held value that holds no nested values.
template <typename T>
void AppendFlat(const T& data, std::string* out) {
  if constexpr (std::is_same_v<T, std::monostate>) {
  } else if constexpr (std::is_same_v<T, std::string>) {
    out->append(Quote(data));
  } else if constexpr (std::is_same_v<T, StringMap>) {
    for (const auto& [k, e] : data) out->append(Quote(k) + "=" + Quote(e) + ";");
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    // Quoting keeps the separators unambiguous: the single text a,b gives "a,b", while the two
    // texts a and b give "a","b", so the two lists get different canonical texts.
    for (const auto& e : data) out->append(Quote(e) + ",");
  } else if constexpr (std::is_same_v<T, Complex>) {
    out->append(std::to_string(data.real()) + "," + std::to_string(data.imag()));
  } else if constexpr (std::is_same_v<T, std::vector<Complex>>) {
    for (const auto& e : data) {
      out->append(std::to_string(e.real()) + "," + std::to_string(e.imag()) + ";");
    }
  } else if constexpr (std::is_arithmetic_v<T>) {
    out->append(std::to_string(data));
  } else {
    for (const auto& e : data) out->append(std::to_string(e) + ",");
  }
}

// The contents of a held value: nested values each in canonical form.
template <typename T>
void AppendHeld(const T& data, std::string* out) {
  if constexpr (std::is_same_v<T, ValueList>) {
    for (const Value& e : data) {
      AppendCanonical(e, out);
      out->push_back(',');
    }
  } else if constexpr (std::is_same_v<T, MapList>) {
    for (const ValueMap& m : data) {
      // Wrapped as a Value so that the map carries its kind name, as it would inside a ValueList.
      AppendCanonical(Value::Map(m), out);
      out->push_back(',');
    }
  } else if constexpr (std::is_same_v<T, ValueMap>) {
    for (const auto& [k, e] : data) {
      out->append(Quote(k) + "=");
      AppendCanonical(e, out);
      out->push_back(';');
    }
  } else {
    AppendFlat(data, out);
  }
}

// A canonical text of a value for hashing: kind name, then the contents.
void AppendCanonical(const Value& v, std::string* out) {
  out->append(ValueKindName(v.kind()));
  out->push_back(':');
  std::visit([&](const auto& data) { AppendHeld(data, out); }, v.storage());
}

int HashText(const std::string& s) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (char c : s) {
    // Without the cast, bytes from 0x80 up would sign-extend where char is signed, and the hash
    // would differ between platforms.
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  // Dropping the top bit keeps the result from being negative as an int: 2166136261 would become
  // 18652613.
  return static_cast<int>(h & 0x7fffffff);
}

SchemaSetFunc CanonicalHash() {
  return [](const Value& v) {
    std::string text;
    AppendCanonical(v, &text);
    return HashText(text);
  };
}

}  // namespace

std::string ValueType::String() const {
  static const char* const kNames[] = {"TypeInvalid", "TypeBool",   "TypeInt",
                                       "TypeFloat",   "TypeString", "TypeList",
                                       "TypeMap",     "TypeSet",    "typeObject"};
  // The table is indexed by v_, in the numbering that Zero switches on; 9 gives "ValueType(9)".
  if (v_ >= 0 && v_ <= 8) return kNames[v_];
  return "ValueType(" + std::to_string(v_) + ")";
}

Value ValueType::Zero() const {
  switch (v_) {
    case 1:
      return Value::Bool(false);
    case 2:
      return Value::Int(0);
    case 3:
      return Value::Float(0);
    case 4:
      return Value::String("");
    case 5:
      return Value::List({});
    case 6:
      return Value::Map({});
    case 7:
      // A set's zero is an empty list value, the same as for TypeList; ZeroSet makes the empty Set
      // object.
      return Value::List({});
    case 8:
      return Value::Map({});
    default:
      return Value();
  }
}

Result<Value> Schema::DefaultValue() const {
  // A fixed default wins, and DefaultFunc is then not called. With neither, the result is none,
  // not an error.
  if (!Default.is_none()) return Default;
  if (DefaultFunc) {
    Result<Value> v = DefaultFunc();
    if (!v.ok()) return Status::Error("error loading default: " + v.status().message());
    return v;
  }
  return Value();
}

Value Schema::ZeroValue() const { return Type.Zero(); }

ValueList Set::List() const {
  ValueList out;
  for (const auto& [hash, v] : items_) out.push_back(v);
  return out;
}

// Both element kinds hash the element's canonical text; the declaration
// only decides which elements are equal, and equal values hash equally.
SchemaSetFunc HashSchema(const Schema*) { return CanonicalHash(); }
// The pointer is not looked at, so a null one from ZeroSet gives the same function.
SchemaSetFunc HashResource(const Resource*) { return CanonicalHash(); }

framework::Set ZeroSet(const Schema& s) {
  // A hash function declared on the schema comes before the canonical one, which the three cases
  // below share.
  if (s.Set) return framework::Set(s.Set);
  if (auto* r = std::get_if<std::shared_ptr<Resource>>(&s.Elem)) {
    return framework::Set(HashResource(r->get()));
  }
  if (auto* e = std::get_if<std::shared_ptr<Schema>>(&s.Elem)) {
    return framework::Set(HashSchema(e->get()));
  }
  return framework::Set(CanonicalHash());
}

const std::vector<std::string>& ReservedProviderFields() {
  static const std::vector<std::string> kFields = {"alias", "version"};
  return kFields;
}

const std::vector<std::string>& ReservedResourceFields() {
  static const std::vector<std::string> kFields = {"connection", "count",    "depends_on",
                                                   "lifecycle",  "provider", "provisioner"};
  return kFields;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    // Unsigned, so that bytes from 0x80 up do not compare as below 0x20 and UTF-8 text passes
    // through unescaped.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\x%02x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

// The names a and b give []string{"a", "b"}, and an empty list gives []string{}.
std::string LiteralStringList(const std::vector<std::string>& names) {
  std::string out = "[]string{";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += Quote(names[i]);
  }
  return out + "}";
}

}  // namespace mireval::framework
