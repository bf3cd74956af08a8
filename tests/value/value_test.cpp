/*
 * Pins down three properties of Value: kinds have distinct names, numbers are narrowed to the
 * width of their kind, and copies and comparisons reach into nested maps and lists.
 */
#include "value/value.h"

#include <gtest/gtest.h>

#include <set>

namespace mireval {
namespace {

TEST(ValueTest, EveryKindHasADistinctRegisteredName) {
  std::set<std::string_view> names;
  // Counting starts at 1 because the name of kNone is empty, as checked below, and would fail the
  // loop.
  for (int k = 1; k <= kValueKindCount; ++k) {
    auto name = ValueKindName(static_cast<ValueKind>(k));
    EXPECT_FALSE(name.empty()) << k;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 38u);
  EXPECT_EQ(ValueKindName(ValueKind::kNone), "");
  EXPECT_EQ(ValueKindName(ValueKind::kList), "[]interface {}");
  EXPECT_EQ(ValueKindName(ValueKind::kMapList), "[]map[string]interface {}");
  EXPECT_EQ(ValueKindName(ValueKind::kBytes), "[]uint8");
  EXPECT_EQ(ValueKindName(ValueKind::kStringMap), "map[string]string");
}

TEST(ValueTest, NarrowKindsKeepTheirKindAndRange) {
  Value v = Value::Int(300, ValueKind::kInt8);
  EXPECT_EQ(v.kind(), ValueKind::kInt8);
  // 300 does not fit in eight signed bits and wraps to 300 - 256 = 44; likewise 70000 - 65536 =
  // 4464 below.
  EXPECT_EQ(v.AsInt(), 44);
  EXPECT_EQ(Value::Uint(70000, ValueKind::kUint16).AsUint(), 4464u);
  // 0.1f widened to double differs from 0.1, so this shows the value went through float.
  EXPECT_EQ(Value::Float(0.1, ValueKind::kFloat32).AsFloat(), static_cast<double>(0.1f));
}

TEST(ValueTest, EqualityIsDeepAndKindSensitive) {
  Value a = Value::Map({{"list", Value::List({Value::String("x"), Value::Int(1)})}});
  Value b = a;  // deep copy
  EXPECT_EQ(a, b);
  b.AsMap()["list"].AsList()[1] = Value::Int(1, ValueKind::kInt64);
  EXPECT_NE(a, b);  // same number, other kind
  EXPECT_EQ(a.AsMap().at("list").AsList()[1].kind(), ValueKind::kInt);
  EXPECT_NE(Value(), Value::String(""));
}

}  // namespace
}  // namespace mireval
