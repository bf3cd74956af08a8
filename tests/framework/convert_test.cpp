/*
 * Pins how texts become numbers and booleans and how numbers become text, first through the bare
 * parsers and formatters, then through the conversions on Value that build on the same rules. A
 * parser failure names the function and quotes the input, and the Value conversions put their own
 * "cannot parse '' as ..." in front of that message, so a change of wording in one place shows up
 * in several tests. Most tests walk a local table and stream the row's input into the assertion to
 * identify a failing row. No state passes between tests.
 */
#include "framework/convert.h"
#include "support/status_matchers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mireval::framework {
namespace {

// The two endings a ParseInt message can have after the quoted input. They are kept apart because
// bad digits and a number that is too large are different failures.
const char kSyntax[] = "invalid syntax";
const char kRange[] = "value out of range";

// The prefix picks the base: "0x1e" is 30 and "010" is octal 8, so "08" is a syntax error because
// 8 is no octal digit. A sign goes before the prefix, as in "-0x10". The negative bound reaches
// one further than the positive one, hence the separate rows around both ends.
TEST(ParseIntTest, Table) {
  struct Case {
    const char* in;
    // Not compared when a reason is set; those rows hold 0 as filler.
    int64_t want;
    const char* reason;  // null: parses
  };
  const Case cases[] = {
      {"30", 30, nullptr},
      {"0x1e", 30, nullptr},
      {"0X1E", 30, nullptr},
      {"-0x10", -16, nullptr},
      {"010", 8, nullptr},
      {"0", 0, nullptr},
      {"+7", 7, nullptr},
      {"-9223372036854775808", INT64_MIN, nullptr},
      {"9223372036854775807", INT64_MAX, nullptr},
      {"0x7fffffffffffffff", INT64_MAX, nullptr},
      {"9223372036854775808", 0, kRange},
      {"-9223372036854775809", 0, kRange},
      {"0x8000000000000000", 0, kRange},
      {"99999999999999999999x", 0, kSyntax},  // syntax is judged before range
      {"08", 0, kSyntax},
      {"1.5", 0, kSyntax},
      {"abc", 0, kSyntax},
      {"", 0, kSyntax},
      {"-", 0, kSyntax},
      {"0x", 0, kSyntax},
      {" 1", 0, kSyntax},
      {"1e3", 0, kSyntax},
  };
  for (const Case& tc : cases) {
    Result<int64_t> r = ParseInt(tc.in);
    if (tc.reason == nullptr) {
      ASSERT_OK(r) << tc.in;
      EXPECT_EQ(*r, tc.want) << tc.in;
    } else {
      ASSERT_FALSE(r.ok()) << tc.in;
      // The whole message is compared, so the input must be quoted exactly as given: "08" yields
      // ParseInt: parsing "08": invalid syntax.
      EXPECT_EQ(r.status().message(),
                std::string("ParseInt: parsing \"") + tc.in + "\": " + tc.reason);
    }
  }
}

// Digits may be missing on one side of the point but not on both, and an exponent needs digits.
// Hexadecimal is refused here although ParseInt takes it. A number too small for a double becomes
// 0 without an error, while one too large fails.
TEST(ParseFloatTest, Table) {
  struct Case {
    const char* in;
    double want;
    bool ok;
  };
  const Case cases[] = {
      {"1.5", 1.5, true},
      {"-2e3", -2000, true},
      {".5", 0.5, true},
      {"5.", 5, true},
      {"1E-2", 0.01, true},
      {"+Inf", INFINITY, true},
      {"-infinity", -INFINITY, true},
      {"INF", INFINITY, true},
      {"1e-400", 0, true},
      {"abc", 0, false},
      {"", 0, false},
      {"1e", 0, false},
      {"0x1p3", 0, false},
      {" 1", 0, false},
      {".", 0, false},
      {"1.5x", 0, false},
  };
  for (const Case& tc : cases) {
    Result<double> r = ParseFloat(tc.in);
    // Fatal on a mismatch, so the result is not dereferenced below when parsing failed
    // unexpectedly.
    ASSERT_EQ(r.ok(), tc.ok) << tc.in;
    if (tc.ok) {
      // Exact equality is intended: "1E-2" must give the same double as the literal 0.01, and
      // infinities compare equal to themselves.
      EXPECT_EQ(*r, tc.want) << tc.in;
    } else {
      EXPECT_EQ(r.status().message(),
                std::string("ParseFloat: parsing \"") + tc.in + "\": invalid syntax");
    }
  }
  // NaN differs from itself, so it cannot be a row compared with EXPECT_EQ. The overflow case also
  // stands apart, because failing rows expect the syntax message.
  EXPECT_TRUE(std::isnan(*ParseFloat("NaN")));
  EXPECT_EQ(ParseFloat("1e400").status().message(),
            "ParseFloat: parsing \"1e400\": value out of range");
}

TEST(ParseBoolTest, Table) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(*ParseBool(t)) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(*ParseBool(f)) << f;
  // Case is not folded freely: "True" and "TRUE" parse but "tRUE" does not, and neither does a
  // number other than 0 or 1.
  for (const char* bad : {"yes", "", "tRUE", "2"}) {
    EXPECT_EQ(ParseBool(bad).status().message(),
              std::string("ParseBool: parsing \"") + bad + "\": invalid syntax");
  }
}

// The plain form spells out every place. The G form changes to an exponent from 1234567 upwards
// (123456 stays) and from 0.00001 downwards (0.0001 stays), with at least two exponent digits.
// Negative zero keeps its sign in both.
TEST(FormatFloatTest, Table) {
  struct Case {
    double v;
    std::string plain;  // FormatFloat, and the value conversion to text
    std::string g;      // FormatFloatG
  };
  const std::string k300Zeros(300, '0');
  // 5e-324 has its 5 in the 324th decimal place, so 323 zeros stand between the point and the
  // digit.
  const std::string k323Zeros(323, '0');
  const Case cases[] = {
      {1.5, "1.5", "1.5"},
      {30.0, "30", "30"},
      {0.1, "0.1", "0.1"},
      {-2.25, "-2.25", "-2.25"},
      {-0.5, "-0.5", "-0.5"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "0.00001", "1E-05"},
      {1e-7, "0.0000001", "1E-07"},
      {123456, "123456", "123456"},
      {1234567, "1234567", "1.234567E+06"},
      {123456789.125, "123456789.125", "1.23456789125E+08"},
      {9007199254740994.0, "9007199254740994", "9.007199254740994E+15"},  // 2^53+2
      {1e21, "1000000000000000000000", "1E+21"},
      // Large whole numbers: the shortest digits that read back, padded
      // with zeros to the decimal point (not the exact binary value).
      {1e23, "100000000000000000000000", "1E+23"},
      {18446744073709551616.0, "18446744073709552000", "1.8446744073709552E+19"},  // 2^64
      {1e300, "1" + k300Zeros, "1E+300"},
      {5e-324, "0." + k323Zeros + "5", "5E-324"},
      {0, "0", "0"},
      {-0.0, "-0", "-0"},
  };
  for (const Case& tc : cases) {
    // The G text labels the row because the plain text can run past 300 characters.
    EXPECT_EQ(FormatFloat(tc.v), tc.plain) << tc.g;
    EXPECT_EQ(FormatFloatG(tc.v), tc.g) << tc.g;
    EXPECT_EQ(*ConvertToString(Value::Float(tc.v)), tc.plain) << tc.g;
  }
  EXPECT_EQ(FormatFloat(INFINITY), "+Inf");
  EXPECT_EQ(FormatFloatG(-INFINITY), "-Inf");
  EXPECT_EQ(FormatFloat(NAN), "NaN");
  // Every output reads back to the same number.
  for (double v : {1.0 / 3, 2.0 / 7e10, 5e-324, 1.7976931348623157e308, 1e23, 4.35e-300}) {
    // The values include the smallest subnormal and the largest finite double, where a text
    // rounded the wrong way would read back as zero or out of range.
    EXPECT_EQ(*ParseFloat(FormatFloat(v)), v);
    EXPECT_EQ(*ParseFloat(FormatFloatG(v)), v);
  }
}

// Texts go through ParseInt, so the prefix rules apply, while the conversion to string leaves them
// untouched. Floats are cut toward zero (-2.9 gives -2), and lists and nil are refused by type
// name.
TEST(ConvertTest, ToIntAndToString) {
  struct Case {
    Value in;
    std::string want_int;  // decimal, or the error text
    std::string want_str;
  };
  const std::vector<Case> cases = {
      {Value::String("0x1e"), "30", "0x1e"},
      {Value::String("010"), "8", "010"},
      {Value::String("abc"), "cannot parse '' as int: ParseInt: parsing \"abc\": invalid syntax",
       "abc"},
      {Value::String(""), "cannot parse '' as int: ParseInt: parsing \"\": invalid syntax", ""},
      {Value::String("99999999999999999999"),
       "cannot parse '' as int: ParseInt: parsing \"99999999999999999999\": value out of range",
       "99999999999999999999"},
      {Value::Int(-42, ValueKind::kInt32), "-42", "-42"},
      {Value::Uint(7, ValueKind::kUint8), "7", "7"},
      {Value::Float(2.5), "2", "2.5"},
      {Value::Float(-2.9), "-2", "-2.9"},
      {Value::Float(30.0), "30", "30"},
      {Value::Bool(true), "1", "1"},
      {Value::Bool(false), "0", "0"},
      {Value::List({}), "expected type 'int', got unconvertible type '[]interface {}'",
       "expected type 'string', got unconvertible type '[]interface {}'"},
      {Value(), "expected type 'int', got unconvertible type 'nil'",
       "expected type 'string', got unconvertible type 'nil'"},
  };
  for (const Case& tc : cases) {
    Result<int64_t> i = ConvertToInt(tc.in);
    // Success and failure share one text column: a number is printed in decimal, an error gives
    // its message.
    EXPECT_EQ(i.ok() ? std::to_string(*i) : i.status().message(), tc.want_int);
    Result<std::string> s = ConvertToString(tc.in);
    EXPECT_EQ(s.ok() ? *s : s.status().message(), tc.want_str);
  }
  // An unsigned value above INT64_MAX is an error; it neither wraps to -1 nor stops at the bound
  // as a float does.
  EXPECT_FALSE(ConvertToInt(Value::Uint(UINT64_MAX)).ok());
}

TEST(ConvertTest, FloatsBeyondTheIntRangeConvertWithoutError) {
  // Truncation never fails; beyond the range it stops at the nearest bound.
  struct Case {
    double in;
    int64_t want;
  };
  // INT64_MAX itself has no double; the neighbours are 2^63, which must stop at the bound, and
  // 2^63 - 1024, which must convert exactly. A bare C++ cast of the out-of-range rows would be
  // undefined behaviour.
  const Case cases[] = {
      {1e20, INT64_MAX},
      {-1e20, INT64_MIN},
      {9223372036854775808.0, INT64_MAX},  // 2^63
      {-9223372036854775808.0, INT64_MIN},
      {9.3e18, INT64_MAX},
      {1e19, INT64_MAX},
      {INFINITY, INT64_MAX},
      {-INFINITY, INT64_MIN},
      {NAN, 0},
      {9223372036854774784.0, 9223372036854774784},  // the largest double below 2^63
  };
  for (const Case& tc : cases) {
    Result<int64_t> r = ConvertToInt(Value::Float(tc.in));
    ASSERT_OK(r) << tc.in;
    EXPECT_EQ(*r, tc.want) << tc.in;
  }
}

TEST(ConvertTest, ToTypedValues) {
  EXPECT_EQ(*ConvertTo(Value::String("3"), TypeInt), Value::Int(3));
  EXPECT_EQ(*ConvertTo(Value::Int(3), TypeString), Value::String("3"));
  EXPECT_EQ(*ConvertTo(Value::String("t"), TypeBool), Value::Bool(true));
  EXPECT_EQ(*ConvertTo(Value::Int(2), TypeFloat), Value::Float(2));
  EXPECT_EQ(ConvertTo(Value::String("x"), TypeBool).status().message(),
            "cannot parse '' as bool: ParseBool: parsing \"x\": invalid syntax");
  EXPECT_FALSE(ConvertTo(Value::String("x"), TypeList).ok());
}

// Empty text means the zero value of the type here, although ParseInt, ParseFloat and ParseBool
// all reject it. For TypeString the text is kept as it is, so "0x10" is not read as a number.
TEST(FromTextTest, Table) {
  struct Case {
    const char* text;
    ValueType type;
    std::optional<Value> want;  // nullopt: fails
  };
  const Case cases[] = {
      {"0x10", TypeInt, Value::Int(16)},
      {"010", TypeInt, Value::Int(8)},
      {"", TypeInt, Value::Int(0)},
      {"x", TypeInt, std::nullopt},
      {"", TypeBool, Value::Bool(false)},
      {"True", TypeBool, Value::Bool(true)},
      {"yes", TypeBool, std::nullopt},
      {"", TypeFloat, Value::Float(0)},
      {"2.5e1", TypeFloat, Value::Float(25)},
      {"", TypeString, Value::String("")},
      {"0x10", TypeString, Value::String("0x10")},
  };
  for (const Case& tc : cases) {
    Result<Value> r = FromText(tc.text, tc.type);
    if (tc.want) {
      ASSERT_OK(r) << tc.text;
      EXPECT_EQ(*r, *tc.want) << tc.text;
    } else {
      EXPECT_FALSE(r.ok()) << tc.text;
    }
  }
}

}  // namespace
}  // namespace mireval::framework
