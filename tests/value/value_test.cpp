/*
 * Pins down the table of value kinds and the values built from it. The kinds are walked by number
 * and compared with a list of names and widths written out here by hand, so a change to the table
 * has to be repeated in this list. The table's own rows then drive the checks of zero values and
 * narrowing, which pick the expected result by the form a row is held in. The last tests use fixed
 * numbers and a nested value to check narrowing, equality and copying.
 */
#include "value/value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace mireval {
namespace {

TEST(ValueTest, EveryKindHasADistinctRegisteredName) {
  std::set<std::string_view> names;
  for (int k = 1; k <= kValueKindCount; ++k) {
    auto name = ValueKindName(static_cast<ValueKind>(k));
    EXPECT_FALSE(name.empty()) << k;
    // The set drops repeats, so the size checked below falls short if two kinds share a name.
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 38u);
  EXPECT_EQ(ValueKindName(ValueKind::kNone), "");
  EXPECT_EQ(ValueKindName(ValueKind::kList), "[]interface {}");
  EXPECT_EQ(ValueKindName(ValueKind::kMapList), "[]map[string]interface {}");
  EXPECT_EQ(ValueKindName(ValueKind::kBytes), "[]uint8");
  EXPECT_EQ(ValueKindName(ValueKind::kStringMap), "map[string]string");
}

// The names the host registers, in the order of ValueKind, spelled exactly
// (the blank in "interface {}" included): the host refuses any other. With
// each, the width its name gives its numbers (a complex number's per part;
// native int and uint, and uintptr, are 64 bits here).
struct Registered {
  std::string_view name;
  // 0 for a kind whose name gives no number width.
  int bits;
};
// Position matters: the entry at index i belongs to kind number i + 1.
constexpr Registered kRegistered[] = {
    {"int", 64},
    {"int8", 8},
    {"int16", 16},
    {"int32", 32},
    {"int64", 64},
    {"uint", 64},
    {"uint8", 8},
    {"uint16", 16},
    {"uint32", 32},
    {"uint64", 64},
    {"uintptr", 64},
    {"float32", 32},
    {"float64", 64},
    {"complex64", 32},
    {"complex128", 64},
    {"bool", 0},
    {"string", 0},
    {"[]uint8", 0},
    {"[]int", 64},
    {"[]int8", 8},
    {"[]int16", 16},
    {"[]int32", 32},
    {"[]int64", 64},
    {"[]uint", 64},
    {"[]uint16", 16},
    {"[]uint32", 32},
    {"[]uint64", 64},
    {"[]uintptr", 64},
    {"[]float32", 32},
    {"[]float64", 64},
    {"[]complex64", 32},
    {"[]complex128", 64},
    {"[]bool", 0},
    {"[]string", 0},
    {"[]interface {}", 0},
    {"[]map[string]interface {}", 0},
    {"map[string]interface {}", 0},
    {"map[string]string", 0},
};

TEST(ValueKindsTest, EveryRowCarriesItsRegisteredNameAndWidthAndIsFoundByName) {
  // Has to be fatal: the loop indexes `kRegistered` up to the kind count and would run past its
  // end if the list were shorter.
  ASSERT_EQ(std::size(kRegistered), static_cast<size_t>(kValueKindCount));
  for (int k = 1; k <= kValueKindCount; ++k) {
    const auto kind = static_cast<ValueKind>(k);
    const Registered& r = kRegistered[k - 1];
    EXPECT_EQ(KindRow(kind).name, r.name) << k;
    EXPECT_EQ(KindRow(kind).bits, r.bits) << r.name;
    EXPECT_EQ(ValueKindByName(r.name), kind) << r.name;
  }
  // Near misses: the lookup must be exact about blanks, letter case and aliases.
  for (std::string_view near :
       {"", "interface {}", "[]interface{}", "map[string]interface{}", "[]byte", "Int", "int "}) {
    EXPECT_EQ(ValueKindByName(near), ValueKind::kNone) << near;
  }
  // The view has length 7, the six letters and the zero byte, so a lookup that stopped at the zero
  // byte would wrongly find "string".
  EXPECT_EQ(ValueKindByName(std::string_view("string\0", 7)), ValueKind::kNone);
}

// The zero value of every kind is held in its row's form, and a value made
// from numbers beyond a narrow kind's width holds them narrowed as the C++
// type of that width would (lists element by element).
TEST(ValueKindsTest, ZeroValuesAndNarrowingFollowTheRows) {
  for (const ValueKindRow& row : kValueKinds) {
    const Value zero = Value::Zero(row.kind);
    EXPECT_EQ(zero.kind(), row.kind) << row.name;
    // The variant alternative actually in use must be the one the row announces.
    EXPECT_EQ(zero.storage().index(), Value::StorageIndex(row.held)) << row.name;
    EXPECT_EQ(zero, Value::Zero(row.kind)) << row.name;
    // Width 0 has nothing to narrow, and at 64 bits the shift for `wide` would be undefined.
    if (row.bits == 0 || row.bits == 64) continue;
    // For 8 bits `high` is 128 and `wide` is 256.
    const int64_t high = int64_t{1} << (row.bits - 1);  // just past the signed range
    const uint64_t wide = uint64_t{1} << row.bits;      // just past the unsigned range
    switch (row.held) {
      case Held::kSigned:
        // Wraps round at both ends: for 8 bits 128 becomes -128, and -129 becomes 127.
        EXPECT_EQ(Value::Of(row.kind, high).AsInt(), -high) << row.name;
        EXPECT_EQ(Value::Of(row.kind, -high - 1).AsInt(), high - 1) << row.name;
        break;
      case Held::kSignedList:
        // The 1 in the middle fits every width and must come through unchanged.
        EXPECT_EQ(Value::Of(row.kind, std::vector<int64_t>{high, 1, -high - 1}),
                  Value::Of(row.kind, std::vector<int64_t>{-high, 1, high - 1}))
            << row.name;
        break;
      case Held::kUnsigned:
        // Only the low bits stay: for 8 bits 259 becomes 3.
        EXPECT_EQ(Value::Of(row.kind, wide + 3).AsUint(), 3u) << row.name;
        break;
      case Held::kUnsignedList:
        // The largest value that fits is kept while the next one wraps: for 8 bits 256 gives 0 and
        // 255 stays 255.
        EXPECT_EQ(std::get<std::vector<uint64_t>>(
                      Value::Of(row.kind, std::vector<uint64_t>{wide, wide - 1}).storage()),
                  (std::vector<uint64_t>{0, wide - 1}))
            << row.name;
        break;
      case Held::kFloat:
        // 0.1 has no exact binary form, so rounding to float and widening again gives a different
        // double; a value left unrounded would fail here.
        EXPECT_EQ(Value::Of(row.kind, 0.1).AsFloat(), static_cast<double>(0.1f)) << row.name;
        break;
      case Held::kFloatList:
        // 0.5 is exact in both widths and so must not change.
        EXPECT_EQ(std::get<std::vector<double>>(
                      Value::Of(row.kind, std::vector<double>{0.1, 0.5}).storage()),
                  (std::vector<double>{static_cast<double>(0.1f), 0.5}))
            << row.name;
        break;
      case Held::kComplex:
        // The width counts one part, so a row of 32 bits rounds the real and the imaginary part to
        // float separately.
        EXPECT_EQ(Value::Of(row.kind, Complex(0.1, 0.2)).AsComplex(),
                  Complex(static_cast<float>(0.1), static_cast<float>(0.2)))
            << row.name;
        break;
      case Held::kComplexList:
        EXPECT_EQ(std::get<std::vector<Complex>>(
                      Value::Of(row.kind, std::vector<Complex>{Complex(0.1, 1)}).storage()),
                  (std::vector<Complex>{Complex(static_cast<float>(0.1), 1)}))
            << row.name;
        break;
      default:
        // Reached when a row gives a width below 64 to a form that has no case above; a new
        // numeric form needs its own case.
        ADD_FAILURE() << row.name << ": a width on a form without numbers";
    }
  }
}

TEST(ValueTest, NarrowKindsKeepTheirKindAndRange) {
  Value v = Value::Int(300, ValueKind::kInt8);
  EXPECT_EQ(v.kind(), ValueKind::kInt8);
  // 300 - 256 = 44.
  EXPECT_EQ(v.AsInt(), 44);
  // 70000 - 65536 = 4464.
  EXPECT_EQ(Value::Uint(70000, ValueKind::kUint16).AsUint(), 4464u);
  EXPECT_EQ(Value::Float(0.1, ValueKind::kFloat32).AsFloat(), static_cast<double>(0.1f));
}

TEST(ValueTest, EqualityIsDeepAndKindSensitive) {
  Value a = Value::Map({{"list", Value::List({Value::String("x"), Value::Int(1)})}});
  Value b = a;  // deep copy
  EXPECT_EQ(a, b);
  // Writes through the references into the nested list of `b`; the number stays 1 and only its
  // kind changes.
  b.AsMap()["list"].AsList()[1] = Value::Int(1, ValueKind::kInt64);
  EXPECT_NE(a, b);  // same number, other kind
  // `a` still holds the old kind, which shows that the copy shares no nested storage.
  EXPECT_EQ(a.AsMap().at("list").AsList()[1].kind(), ValueKind::kInt);
  // A default-made value and an empty text must stay distinguishable.
  EXPECT_NE(Value(), Value::String(""));
}

}  // namespace
}  // namespace mireval
