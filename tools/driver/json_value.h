#ifndef MIREVAL_TOOLS_DRIVER_JSON_VALUE_H_
#define MIREVAL_TOOLS_DRIVER_JSON_VALUE_H_

#include <nlohmann/json.hpp>

#include "common/status.h"
#include "value/value.h"

namespace mireval::driver {

// Conversions between JSON (configuration and state files) and the arbitrary
// values that travel to the plug-in. The mapping is the one the host applies
// to a configuration: text, integer, floating-point number, boolean, list of
// arbitrary values, map from text to arbitrary value; null is no value.
//
// JSON -> value: a non-negative integer above the signed 64-bit range becomes
// "uint64"; every other integer "int". Never fails.
Value ValueFromJson(const nlohmann::json& json);

// Value -> JSON: every kind has a form (complex numbers as [real, imaginary],
// byte strings as text, lists of primitives as arrays, both map kinds as
// objects). The kind is not kept, so a value read back has the kind that
// ValueFromJson gives its JSON form. Never fails.
nlohmann::json ValueToJson(const Value& value);

// Parses a whole JSON text. The error says where and what:
// "not valid JSON at line 3, column 1: syntax error while parsing object key -
// unexpected end of input; expected string literal" (lines and columns count
// from 1).
Result<nlohmann::json> ParseJson(const std::string& text);

// A JSON object as a map from text to value; an error naming `where` when
// `json` is not an object.
Result<ValueMap> ValueMapFromJson(const nlohmann::json& json, const std::string& where);

}  // namespace mireval::driver

#endif  // MIREVAL_TOOLS_DRIVER_JSON_VALUE_H_
