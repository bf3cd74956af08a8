#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "protocol/rpc/encoding/test_util.h"

namespace mireval::rpc::testing {
namespace {

// A single top-level value is: length, type number, field number 0, value.
Bytes Single(int type_byte, const Bytes& value) {
  Bytes content = Concat({{static_cast<uint8_t>(type_byte), 0}, value});
  return B().Append(content).Message();
}

// `value` encodes as the single value `bytes` of type `type_byte`, and those
// bytes decode back to `value`.
template <typename T>
void ExpectBothWays(int type_byte, T value, const Bytes& bytes) {
  EncodeFixture f;
  EXPECT_EQ(Hex(f.Encode(value)), Hex(Single(type_byte, bytes))) << value;
  T back = 1;
  ASSERT_OK(DecodeBytes(Single(type_byte, bytes), &back));
  EXPECT_EQ(back, value);
}

TEST(PrimitiveEncodingTest, UnsignedIntegers) {
  struct Case {
    uint64_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},         {127, {0x7F}},
      {128, {0xFF, 0x80}}, {256, {0xFE, 0x01, 0x00}},
      {7, {0x07}},         {UINT64_MAX, {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) ExpectBothWays(0x06, c.value, c.bytes);
}

TEST(PrimitiveEncodingTest, SignedIntegers) {
  struct Case {
    int64_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},
      {-1, {0x01}},
      {1, {0x02}},
      {-2, {0x03}},
      {2, {0x04}},
      {64, {0xFF, 0x80}},
      {-65, {0xFF, 0x81}},
      {-129, {0xFE, 0x01, 0x01}},
      {INT64_MIN, {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {INT64_MAX, {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
  };
  for (const Case& c : cases) ExpectBothWays(0x04, c.value, c.bytes);
}

TEST(PrimitiveEncodingTest, FloatsAreByteReversed) {
  struct Case {
    double value;
    Bytes bytes;
  } cases[] = {
      {17.0, {0xFE, 0x31, 0x40}},
      {-2.0, {0xFF, 0xC0}},
      {0.0, {0x00}},
      {1.5, {0xFE, 0xF8, 0x3F}},
  };
  for (const Case& c : cases) ExpectBothWays(0x08, c.value, c.bytes);
  // A 32-bit number is widened first.
  EncodeFixture f;
  EXPECT_EQ(Hex(f.Encode(17.0f)), Hex(Single(0x08, {0xFE, 0x31, 0x40})));
}

TEST(PrimitiveEncodingTest, TopLevelSingleValues) {
  EncodeFixture f;
  EXPECT_EQ(Hex(f.Encode(true)), "03 02 00 01");
  EXPECT_EQ(Hex(f.Encode(uint64_t{7})), "03 06 00 07");
  EXPECT_EQ(Hex(f.Encode(uint32_t{7})), "03 06 00 07");
  // The empty arbitrary value (argument of a call that takes none).
  EXPECT_EQ(Hex(f.Encode(Value())), "03 10 00 00");
  // Zero values are written at top level.
  EXPECT_EQ(Hex(f.Encode(false)), "03 02 00 00");
  EXPECT_EQ(Hex(f.Encode(std::string())), "03 0C 00 00");
  EXPECT_EQ(Hex(f.Encode(std::string("ab"))), "05 0C 00 02 61 62");

  bool b = false;
  ASSERT_OK(DecodeBytes({0x03, 0x02, 0x00, 0x01}, &b));
  EXPECT_TRUE(b);
  Value v = Value::String("x");
  ASSERT_OK(DecodeBytes({0x03, 0x10, 0x00, 0x00}, &v));
  EXPECT_TRUE(v.is_none());
  uint32_t u = 0;
  ASSERT_OK(DecodeBytes({0x03, 0x06, 0x00, 0x07}, &u));
  EXPECT_EQ(u, 7u);
}

}  // namespace
}  // namespace mireval::rpc::testing
