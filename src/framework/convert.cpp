#include "framework/convert.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace mireval::framework {
namespace {

Status ParseError(const char* routine, std::string_view input, const char* reason) {
  return Status::Error(std::string(routine) + ": parsing " + Quote(input) + ": " + reason);
}

// Covers all letters, not just a to f. The result 99 is above every base in use, so the caller's
// single `d >= base` test rejects both foreign characters and digits too large for the base.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Folds only ASCII letters, independent of the locale.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Decimal notation: digits with an optional fraction, then an optional
// exponent; at least one mantissa digit.
bool IsDecimalFloat(std::string_view s) {
  size_t i = 0, digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Trailing characters of any kind, blanks included, make the text invalid.
  return i == s.size();
}

std::string KindName(const Value& v) {
  std::string_view name = ValueKindName(v.kind());
  // A kind without a name is reported as "nil" in messages.
  return name.empty() ? "nil" : std::string(name);
}

Status Unconvertible(const char* type, const Value& v) {
  return Status::Error(std::string("expected type '") + type + "', got unconvertible type '" +
                       KindName(v) + "'");
}

Status CannotParse(const char* type, const Status& parser) {
  return Status::Error(std::string("cannot parse '' as ") + type + ": " + parser.message());
}

// The shortest decimal digits that read back to a finite number: the value
// is 0.d1d2...dn times 10^(exponent + 1), i.e. d1.d2...dn times 10^exponent.
// Zero has the one digit "0".
struct ShortestDecimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

ShortestDecimal ShortestDigits(double v) {
  // The shortest scientific form ("-1.2345e+06") carries exactly the digits
  // that read back; plain notation is derived from it.
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
  (void)ec;  // 40 bytes hold every double in shortest scientific form
  std::string_view text(buf, static_cast<size_t>(end - buf));
  ShortestDecimal d;
  if (text.front() == '-') {
    d.negative = true;
    text.remove_prefix(1);
  }
  // The scientific form always has an exponent, so `e` is found for every finite number; the
  // callers deal with NaN and infinities before coming here.
  const size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  // from_chars refuses a leading "+" but takes "-", so only the plus is skipped: "1.5e+06" gives
  // digits "15" and exponent 6, "1e-05" gives digits "1" and exponent -5.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(),
                  d.exponent);
  return d;
}

// The digits placed around the decimal point, without exponent: padded with
// zeros up to the point for large numbers, after "0." for small ones.
std::string PlainNotation(const ShortestDecimal& d) {
  std::string out = d.negative ? "-" : "";
  const int count = static_cast<int>(d.digits.size());
  // The number of digits left of the point. Digits "15" with exponent 6 give 7, so five zeros
  // follow: "1500000". With exponent 0 the point falls inside: "1.5". Digit "1" with exponent -4
  // gives -3, so three zeros follow "0.": "0.0001".
  const int before_point = d.exponent + 1;
  if (before_point <= 0) {
    out.append("0.").append(static_cast<size_t>(-before_point), '0').append(d.digits);
  } else if (before_point >= count) {
    out.append(d.digits).append(static_cast<size_t>(before_point - count), '0');
  } else {
    out.append(d.digits, 0, static_cast<size_t>(before_point)).append(".");
    out.append(d.digits, static_cast<size_t>(before_point));
  }
  return out;
}

// Truncation toward zero never fails: beyond the signed 64-bit range it
// stops at the nearest bound, and NaN gives 0. Validation checks only this
// result; planning reads the value from its text and refuses it there.
int64_t TruncateToInt(double v) {
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  // -2^63 is representable; 2^63 is not.
  if (t < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  // The bound is tested before the cast because converting an out-of-range double to an integer is
  // undefined behaviour.
  if (t >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(t);
}

}  // namespace

Result<int64_t> ParseInt(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  int base = 10;
  if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
    base = 16;
    body.remove_prefix(2);
  } else if (body.size() >= 2 && body[0] == '0') {
    base = 8;
    body.remove_prefix(1);
  }
  if (body.empty()) return ParseError("ParseInt", s, "invalid syntax");
  // The magnitude may reach 2^63 for the most negative number.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  bool overflow = false;
  for (char c : body) {
    const int d = DigitValue(c);
    if (d >= base) return ParseError("ParseInt", s, "invalid syntax");
    if (overflow) continue;
    const auto digit = static_cast<uint64_t>(d), radix = static_cast<uint64_t>(base);
    if (magnitude > (limit - digit) / radix) {
      overflow = true;
      continue;
    }
    magnitude = magnitude * radix + digit;
  }
  if (overflow) return ParseError("ParseInt", s, "value out of range");
  if (negative) return static_cast<int64_t>(0 - magnitude);
  return static_cast<int64_t>(magnitude);
}

// Settles the sign and the special words by hand and leaves only checked decimal text to strtod,
// which would otherwise also take hexadecimal floats and leading blanks.
Result<double> ParseFloat(std::string_view s) {
  std::string_view body = s;
  double sign = 1;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    sign = body[0] == '-' ? -1 : 1;
    body.remove_prefix(1);
  }
  if (EqualFold(body, "inf") || EqualFold(body, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  // Compares the whole input, not the part after the sign, so "+nan" and "-nan" are invalid
  // syntax.
  if (EqualFold(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  if (!IsDecimalFloat(body)) return ParseError("ParseFloat", s, "invalid syntax");
  // strtod needs a terminated buffer; the syntax is already checked, so it
  // reads exactly the whole text.
  std::string text(body);
  double v = std::strtod(text.c_str(), nullptr);
  // strtod returns infinity on overflow, as for "1e999". Infinity written as a word has already
  // returned above. A number too small for a double is not an error.
  if (std::isinf(v)) return ParseError("ParseFloat", s, "value out of range");
  // Multiplying by the sign keeps negative zero: "-0" gives -0.0.
  return sign * v;
}

Result<bool> ParseBool(std::string_view s) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return ParseError("ParseBool", s, "invalid syntax");
}

std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return PlainNotation(ShortestDigits(v));
}

std::string FormatFloatG(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  ShortestDecimal d = ShortestDigits(v);
  // Digits "123456" have exponent 5 and stay plain; 1234567 has exponent 6 and becomes
  // "1.234567E+06".
  if (d.exponent >= -4 && d.exponent <= 5) return PlainNotation(d);
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) out.append(".").append(d.digits, 1);
  out += d.exponent < 0 ? "E-" : "E+";
  const int magnitude = d.exponent < 0 ? -d.exponent : d.exponent;
  // Pads one-digit exponents to two, as in "E-05"; three-digit ones are written in full.
  if (magnitude < 10) out += '0';
  return out + std::to_string(magnitude);
}

Result<int64_t> ConvertToInt(const Value& v) {
  if (v.is_string()) {
    Result<int64_t> r = ParseInt(v.AsString());
    if (!r.ok()) return CannotParse("int", r.status());
    return r;
  }
  if (v.is_signed()) return v.AsInt();
  if (v.is_unsigned()) {
    // An unsigned number above the signed range is an error, whereas a float beyond it is moved to
    // the nearest bound.
    if (v.AsUint() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Status::Error("cannot convert " + std::to_string(v.AsUint()) +
                           " to int: value out of range");
    }
    return static_cast<int64_t>(v.AsUint());
  }
  if (v.is_float()) return TruncateToInt(v.AsFloat());
  if (v.kind() == ValueKind::kBool) return v.AsBool() ? 1 : 0;
  return Unconvertible("int", v);
}

Result<std::string> ConvertToString(const Value& v) {
  if (v.is_string()) return v.AsString();
  if (v.is_signed()) return std::to_string(v.AsInt());
  if (v.is_unsigned()) return std::to_string(v.AsUint());
  if (v.is_float()) return FormatFloat(v.AsFloat());
  // Booleans become "1" and "0", which ParseBool reads back. FinalizeDiff in planning rewrites
  // them to "true" and "false".
  if (v.kind() == ValueKind::kBool) return std::string(v.AsBool() ? "1" : "0");
  return Unconvertible("string", v);
}

Result<bool> ConvertToBool(const Value& v) {
  if (v.is_string()) {
    Result<bool> r = ParseBool(v.AsString());
    if (!r.ok()) return CannotParse("bool", r.status());
    return r;
  }
  if (v.kind() == ValueKind::kBool) return v.AsBool();
  if (v.is_signed()) return v.AsInt() != 0;
  if (v.is_unsigned()) return v.AsUint() != 0;
  // NaN compares unequal to 0 and therefore converts to true.
  if (v.is_float()) return v.AsFloat() != 0;
  return Unconvertible("bool", v);
}

Result<double> ConvertToFloat(const Value& v) {
  if (v.is_string()) {
    Result<double> r = ParseFloat(v.AsString());
    if (!r.ok()) return CannotParse("float", r.status());
    return r;
  }
  if (v.is_float()) return v.AsFloat();
  if (v.is_signed()) return static_cast<double>(v.AsInt());
  if (v.is_unsigned()) return static_cast<double>(v.AsUint());
  if (v.kind() == ValueKind::kBool) return v.AsBool() ? 1.0 : 0.0;
  return Unconvertible("float", v);
}

// Wraps the result of the matching conversion in a Value, passing errors on unchanged. List, map
// and set types match no branch and end in the error at the bottom.
Result<Value> ConvertTo(const Value& v, ValueType type) {
  if (type == TypeInt) {
    Result<int64_t> r = ConvertToInt(v);
    if (!r.ok()) return r.status();
    return Value::Int(*r);
  }
  if (type == TypeString) {
    Result<std::string> r = ConvertToString(v);
    if (!r.ok()) return r.status();
    return Value::String(std::move(*r));
  }
  if (type == TypeBool) {
    Result<bool> r = ConvertToBool(v);
    if (!r.ok()) return r.status();
    return Value::Bool(*r);
  }
  if (type == TypeFloat) {
    Result<double> r = ConvertToFloat(v);
    if (!r.ok()) return r.status();
    return Value::Float(*r);
  }
  return Status::Error("cannot convert to " + type.String() + ": not a primitive type");
}

Result<Value> FromText(const std::string& text, ValueType type) {
  if (type == TypeString) return Value::String(text);
  // The empty text must be caught before the parsers, which reject it as invalid syntax. A
  // non-primitive type falls through to the final error even when the text is empty.
  if (text.empty()) {
    if (type == TypeInt || type == TypeFloat || type == TypeBool) return type.Zero();
  }
  if (type == TypeInt) {
    Result<int64_t> r = ParseInt(text);
    if (!r.ok()) return r.status();
    return Value::Int(*r);
  }
  if (type == TypeFloat) {
    Result<double> r = ParseFloat(text);
    if (!r.ok()) return r.status();
    return Value::Float(*r);
  }
  if (type == TypeBool) {
    Result<bool> r = ParseBool(text);
    if (!r.ok()) return r.status();
    return Value::Bool(*r);
  }
  return Status::Error("cannot read " + type.String() + " from a text: not a primitive type");
}

std::string LiteralValue(const Value& v) {
  if (v.is_none()) return "<nil>";
  if (v.is_string()) return Quote(v.AsString());
  if (v.kind() == ValueKind::kBool) return v.AsBool() ? "true" : "false";
  if (v.is_signed()) return std::to_string(v.AsInt());
  if (v.is_unsigned()) return std::to_string(v.AsUint());
  if (v.is_float()) return FormatFloat(v.AsFloat());
  std::string out(ValueKindName(v.kind()));
  out += "{";
  bool first = true;
  auto sep = [&] {
    if (!first) out += ", ";
    first = false;
  };
  if (v.kind() == ValueKind::kMap) {
    for (const auto& [k, e] : v.AsMap()) {
      sep();
      out += Quote(k) + ":" + LiteralValue(e);
    }
  } else if (v.kind() == ValueKind::kStringMap) {
    for (const auto& [k, e] : v.AsStringMap()) {
      sep();
      out += Quote(k) + ":" + Quote(e);
    }
  } else if (v.kind() == ValueKind::kBytes) {
    for (char c : v.AsString()) {
      sep();
      out += std::to_string(static_cast<unsigned char>(c));
    }
  } else if (std::optional<ValueList> elems = ListElements(v)) {
    for (const Value& e : *elems) {
      sep();
      out += LiteralValue(e);
    }
  } else {
    out += "?";
  }
  return out + "}";
}

}  // namespace mireval::framework
