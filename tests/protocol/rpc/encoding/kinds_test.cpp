// The kinds of arbitrary values, row by row of kValueKinds: each travels
// under its registered name as the wire type its row makes, and is read
// back at its row's width.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/rpc/encoding/test_util.h"
#include "protocol/rpc/encoding/type_info.h"
#include "value/value.h"

namespace mireval::rpc::testing {
namespace {

// A float as the wire writes it.
Bytes F(double v) { return U(__builtin_bswap64(std::bit_cast<uint64_t>(v))); }

// The wire type number of a primitive kind's held value.
int64_t Fixed(ValueKind kind) { return KindType(kind)->fixed_number(); }

// A top-level arbitrary value of kind `name` whose held value `held` is of
// the primitive type `number`.
Bytes PrimitiveHeld(std::string_view name, int64_t number, const Bytes& held) {
  const Bytes unit = Concat({{0x00}, held});
  return Msg(Concat({{0x10, 0x00}, Str(name), I(number), U(unit.size()), unit}));
}

// The same for a list, as the host sends it on a fresh stream: the list's
// definition (number 65) ends the first message, the held value follows in
// the next.
Bytes ListHeld(std::string_view name, int64_t elem, const Bytes& items) {
  const Bytes unit = Concat({{0x00}, items});
  return Concat({Msg(Concat({{0x10, 0x00},
                             Str(name),
                             I(-65),
                             {0x02, 0x01, 0x02},
                             I(65),
                             {0x00, 0x01},
                             I(elem),
                             {0x00, 0x00}})),
                 Msg(Concat({I(65), U(unit.size()), unit}))});
}

TEST(KindTableTest, EveryRowTravelsUnderItsNameAsTheTypeItsRowMakes) {
  for (const ValueKindRow& row : kValueKinds) {
    if (row.kind == ValueKind::kNone) continue;
    SCOPED_TRACE(std::string(row.name));
    const TypeInfo* type = KindType(row.kind);
    ASSERT_NE(type, nullptr);
    // The type's own name, built from its element types for lists and maps,
    // is the registered name, and so is what its definition carries.
    EXPECT_EQ(type->name, row.name);
    if (!type->primitive()) {
      EXPECT_EQ(type->wire_name, row.name);
    }

    const Value zero = Value::Zero(row.kind);
    EncodeFixture f;
    const Bytes bytes = f.Encode(zero);
    if (type->primitive()) {
      // A zero number, boolean or empty text is one byte; a complex zero two.
      const Bytes held = row.held == Held::kComplex ? Bytes{0x00, 0x00} : Bytes{0x00};
      EXPECT_EQ(Hex(bytes), Hex(PrimitiveHeld(row.name, Fixed(row.kind), held)));
    } else {
      const Bytes head = Concat({{0x10, 0x00}, Str(row.name)});
      const Bytes first = Messages(bytes).at(0);
      ASSERT_GE(first.size(), head.size());
      EXPECT_EQ(Hex(Bytes(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(head.size()))),
                Hex(head));
    }
    Value back;
    ASSERT_OK(DecodeBytes(bytes, &back));
    EXPECT_EQ(back.kind(), row.kind);
    EXPECT_EQ(back, zero);
  }
}

// A value of `kind` holding the number `v`, or a list of kind `kind`
// holding it as its one element.
template <typename T>
Value Holding(ValueKind kind, bool list, T v) {
  return list ? Value::Of(kind, std::vector<T>{v}) : Value::Of(kind, v);
}

// Numbers are read at the row's width: the extremes of a narrow kind arrive
// as they were sent, one beyond is refused naming the width, and a 32-bit
// floating-point kind keeps a float's precision (complex parts too).
TEST(KindTableTest, NarrowRowsReadTheirNumbersAtTheirWidth) {
  struct Case {
    Bytes element;      // one number (a complex number's two parts)
    std::string error;  // empty: decodes to `expected`
    Value expected;
  };
  int rows = 0;
  for (const ValueKindRow& row : kValueKinds) {
    if (row.bits == 0 || row.bits == 64) continue;
    SCOPED_TRACE(std::string(row.name));
    ++rows;
    const bool list = row.element != ValueKind::kNone;
    const Held form = list ? KindRow(row.element).held : row.held;
    const std::string width = (form == Held::kSigned     ? "int"
                               : form == Held::kUnsigned ? "uint"
                                                         : "float") +
                              std::to_string(row.bits);
    const int64_t high = (int64_t{1} << (row.bits - 1)) - 1;
    const uint64_t top = (uint64_t{1} << row.bits) - 1;
    const double narrow = static_cast<double>(0.1f);
    const std::string range = " out of range for " + width;
    std::vector<Case> cases;
    switch (form) {
      case Held::kSigned:
        cases = {{I(-high - 1), "", Holding(row.kind, list, -high - 1)},
                 {I(high), "", Holding(row.kind, list, high)},
                 {I(high + 1), "integer " + std::to_string(high + 1) + range, Value()}};
        break;
      case Held::kUnsigned:
        cases = {{U(top), "", Holding(row.kind, list, top)},
                 {U(top + 1), "integer " + std::to_string(top + 1) + range, Value()}};
        break;
      case Held::kFloat:
        cases = {{F(0.1), "", Holding(row.kind, list, narrow)}, {F(1e300), range, Value()}};
        break;
      case Held::kComplex:
        cases = {{Concat({F(0.1), F(-0.1)}), "", Holding(row.kind, list, Complex(narrow, -narrow))},
                 {Concat({F(0.5), F(1e300)}), range, Value()}};
        break;
      default:
        ADD_FAILURE() << "a width on a form without numbers";
    }
    for (const Case& c : cases) {
      const Bytes bytes = list ? ListHeld(row.name, Fixed(row.element), Concat({U(1), c.element}))
                               : PrimitiveHeld(row.name, Fixed(row.kind), c.element);
      Value back;
      Status s = DecodeBytes(bytes, &back);
      if (c.error.empty()) {
        ASSERT_OK(s);
        EXPECT_EQ(back.kind(), row.kind);
        EXPECT_EQ(back, c.expected);
      } else {
        EXPECT_FALSE(s.ok());
        EXPECT_NE(s.message().find(c.error), std::string::npos) << s.message();
      }
    }
  }
  // int8, int16, int32, uint8, uint16, uint32, float32, complex64 and the
  // lists of those but uint8 (held as a byte string).
  EXPECT_EQ(rows, 15);
}

}  // namespace
}  // namespace mireval::rpc::testing
