/*
 * Converts between JSON trees and plug-in values by recursion in both directions, and parses text
 * into such trees with failures returned as a status. Reading picks the value's kind from the JSON
 * type alone, while writing picks the JSON form from the type held in the value's storage. The two
 * are therefore not exact inverses: an unsigned 5 is written as 5 and read back as a signed
 * integer.
 */
#include "driver/json_value.h"

#include <limits>
#include <type_traits>
#include <variant>

namespace mireval::driver {

using nlohmann::json;

Value ValueFromJson(const json& j) {
  switch (j.type()) {
    case json::value_t::boolean:
      return Value::Bool(j.get<bool>());
    case json::value_t::number_integer:
      return Value::Int(j.get<int64_t>());
    case json::value_t::number_unsigned: {
      uint64_t u = j.get<uint64_t>();
      // The parser stores non-negative integers as unsigned, so ordinary numbers such as 5 come
      // through here and become Int. 9223372036854775807 is the last that does;
      // 9223372036854775808 becomes a uint64.
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Value::Int(static_cast<int64_t>(u));
      }
      return Value::Uint(u, ValueKind::kUint64);
    }
    case json::value_t::number_float:
      return Value::Float(j.get<double>());
    case json::value_t::string:
      return Value::String(j.get<std::string>());
    case json::value_t::array: {
      ValueList list;
      list.reserve(j.size());
      for (const json& element : j) list.push_back(ValueFromJson(element));
      return Value::List(std::move(list));
    }
    case json::value_t::object: {
      ValueMap map;
      for (auto it = j.begin(); it != j.end(); ++it) map[it.key()] = ValueFromJson(it.value());
      return Value::Map(std::move(map));
    }
    default:  // null, discarded, binary
      return Value();
  }
}

namespace {

// Writes a list element by element, keeping its order; an empty one gives [] rather than null. A
// complex element becomes a pair, so the list holding 1+2i gives [[1.0,2.0]].
template <typename T>
json ArrayOf(const std::vector<T>& elements) {
  json array = json::array();
  for (const T& e : elements) {
    if constexpr (std::is_same_v<T, Complex>) {
      array.push_back(json::array({e.real(), e.imag()}));
    } else if constexpr (std::is_same_v<T, Value>) {
      array.push_back(ValueToJson(e));
    } else if constexpr (std::is_same_v<T, bool>) {
      array.push_back(static_cast<bool>(e));
    } else {
      array.push_back(e);
    }
  }
  return array;
}

}  // namespace

json ValueToJson(const Value& value) {
  // The lambda names json as its return type because the branches return different types, which
  // could not be deduced as one.
  return std::visit(
      [](const auto& data) -> json {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, Complex>) {
          return json::array({data.real(), data.imag()});
        } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
          json array = json::array();
          // The elements of a vector<bool> are proxy objects; copying each into a bool gives the
          // JSON array real booleans.
          for (bool b : data) array.push_back(b);
          return array;
        } else if constexpr (std::is_same_v<T, MapList>) {
          json array = json::array();
          for (const ValueMap& m : data) {
            // Starting from an explicit empty object makes an empty map come out as {} and not as
            // null.
            json object = json::object();
            for (const auto& [k, v] : m) object[k] = ValueToJson(v);
            array.push_back(std::move(object));
          }
          return array;
        } else if constexpr (std::is_same_v<T, ValueMap>) {
          json object = json::object();
          for (const auto& [k, v] : data) object[k] = ValueToJson(v);
          return object;
        } else if constexpr (std::is_same_v<T, StringMap>) {
          json object = json::object();
          for (const auto& [k, v] : data) object[k] = v;
          return object;
        } else if constexpr (std::is_same_v<T, std::vector<int64_t>> ||
                             std::is_same_v<T, std::vector<uint64_t>> ||
                             std::is_same_v<T, std::vector<double>> ||
                             std::is_same_v<T, std::vector<Complex>> ||
                             std::is_same_v<T, std::vector<std::string>> ||
                             std::is_same_v<T, ValueList>) {
          return ArrayOf(data);
        } else {
          // A storage type without a branch above ends up here and must convert to json by itself,
          // or this does not compile.
          return data;  // int64_t, uint64_t, double, bool, std::string
        }
      },
      value.storage());
}

Result<json> ParseJson(const std::string& text) {
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    // what(): "[json.exception.parse_error.101] parse error at line 3, column 1: <reason>".
    std::string what = e.what();
    size_t at = what.find("at line ");
    return Status::Error("not valid JSON " +
                         (at == std::string::npos ? ": " + what : what.substr(at)));
  }
}

Result<ValueMap> ValueMapFromJson(const json& j, const std::string& where) {
  // Only the outermost value has to be an object: null and arrays are refused here, {} gives an
  // empty map, and nested values may be of any type.
  if (!j.is_object()) return Status::Error(where + ": expected a JSON object");
  ValueMap map;
  for (auto it = j.begin(); it != j.end(); ++it) map[it.key()] = ValueFromJson(it.value());
  return map;
}

}  // namespace mireval::driver
