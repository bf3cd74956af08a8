#ifndef MIREVAL_FRAMEWORK_CONVERT_H_
#define MIREVAL_FRAMEWORK_CONVERT_H_

// Conversions between texts and typed values: the number parsers, the float
// formatters, and the lenient conversion of configured values to attribute
// types used by validation and planning. All functions are pure and
// thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"
#include "framework/schema.h"
#include "value/value.h"

namespace mireval::framework {

// A signed 64-bit integer: optional sign, then "0x"/"0X" and hexadecimal
// digits, or a leading "0" and octal digits, or decimal digits. No blanks.
// Errors: `ParseInt: parsing "<input>": invalid syntax` or `... value out of
// range` (input quoted with backslash escapes).
Result<int64_t> ParseInt(std::string_view s);
// A 64-bit float in decimal notation with optional sign and exponent, or
// inf/infinity (optionally signed) or nan, in any letter case. Errors name
// "ParseFloat" in the same form; overflow is "value out of range".
Result<double> ParseFloat(std::string_view s);
// "1", "t", "T", "TRUE", "true", "True" and their false counterparts "0",
// "f", "F", "FALSE", "false", "False". Errors name "ParseBool".
Result<bool> ParseBool(std::string_view s);

// The shortest decimal text that reads back to `v`, without exponent
// ("1.5", "30", "0.0001"): the fewest significant digits that read back,
// padded with zeros up to the decimal point for large numbers (1e23 is
// "100000000000000000000000"). Infinities are "+Inf"/"-Inf", NaN is "NaN".
std::string FormatFloat(double v);
// The shortest text that reads back to `v`: plain notation when the decimal
// exponent is from -4 to 5, else exponent notation with "E", a sign and at
// least two exponent digits ("1.5E+06", "1E-05").
std::string FormatFloatG(double v);

// Lenient conversion of a configured value (text, integer, float or
// boolean). A text that does not parse fails with
// "cannot parse '' as int: <parser error>" (likewise "as bool"/"as float");
// another kind fails with "expected type '<t>', got unconvertible type
// '<kind>'". A float converts to an integer by truncation toward zero and
// never fails: beyond the signed 64-bit range it stops at the nearest bound
// (NaN gives 0), so a check sees a number and planning, which reads the
// value from its text, refuses it.
Result<int64_t> ConvertToInt(const Value& v);
Result<std::string> ConvertToString(const Value& v);
Result<bool> ConvertToBool(const Value& v);
Result<double> ConvertToFloat(const Value& v);
// The conversion for a primitive attribute type, as a Value of that type
// (int kind for TypeInt, float64 for TypeFloat, ...). Other types fail.
Result<Value> ConvertTo(const Value& v, ValueType type);

// Converts a stored flat text to a primitive attribute type. The empty text
// gives the type's zero value; other texts go through the parsers above and
// fail with their errors.
Result<Value> FromText(const std::string& text, ValueType type);

// A value in literal notation, for messages: texts quoted with backslash
// escapes, numbers and booleans plain, lists and maps as their kind name
// followed by the elements in braces ([]interface {}{"a", 1},
// map[string]interface {}{"k":"v"}); no value is "<nil>".
std::string LiteralValue(const Value& v);

}  // namespace mireval::framework

#endif  // MIREVAL_FRAMEWORK_CONVERT_H_
