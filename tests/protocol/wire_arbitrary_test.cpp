#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>

#include "protocol/framework_records_wire.h"
#include "protocol/rpc/encoding/test_util.h"

namespace mireval::rpc::testing {
namespace {

// One value of every registered kind, with contents that show the kind's
// width and sign survive.
std::vector<Value> OneOfEachKind() {
  return {
      Value::Int(-5),
      Value::Int(-128, ValueKind::kInt8),
      Value::Int(32767, ValueKind::kInt16),
      Value::Int(-2147483648LL, ValueKind::kInt32),
      Value::Int(std::numeric_limits<int64_t>::min(), ValueKind::kInt64),
      Value::Uint(5),
      Value::Uint(255, ValueKind::kUint8),
      Value::Uint(65535, ValueKind::kUint16),
      Value::Uint(4294967295u, ValueKind::kUint32),
      Value::Uint(std::numeric_limits<uint64_t>::max(), ValueKind::kUint64),
      Value::Uint(0x7fff0000, ValueKind::kUintptr),
      Value::Float(1.5, ValueKind::kFloat32),
      Value::Float(-0.1),
      Value::MakeComplex(Complex(1, -2), ValueKind::kComplex64),
      Value::MakeComplex(Complex(0.25, 3)),
      Value::Bool(true),
      Value::String("text"),
      Value::Bytes(std::string("\x00\xff", 2)),
      Value::IntList({1, -1}),
      Value::IntList({-128, 127}, ValueKind::kInt8List),
      Value::IntList({-300}, ValueKind::kInt16List),
      Value::IntList({70000}, ValueKind::kInt32List),
      Value::IntList({std::numeric_limits<int64_t>::max()}, ValueKind::kInt64List),
      Value::UintList({1, 2}),
      Value::UintList({65535}, ValueKind::kUint16List),
      Value::UintList({4294967295u}, ValueKind::kUint32List),
      Value::UintList({std::numeric_limits<uint64_t>::max()}, ValueKind::kUint64List),
      Value::UintList({0, 8}, ValueKind::kUintptrList),
      Value::FloatList({0.5, -2}, ValueKind::kFloat32List),
      Value::FloatList({1e300, 0}),
      Value::ComplexList({Complex(1, 1)}, ValueKind::kComplex64List),
      Value::ComplexList({Complex(-1, 0), Complex(0, 0)}),
      Value::BoolList({true, false, true}),
      Value::StringList({"a", "", "c"}),
      Value::List({Value::String("x"), Value::Int(3), Value(), Value::List({Value::Bool(false)})}),
      Value::Maps({{{"k", Value::String("v")}}, {}}),
      Value::Map({{"n", Value::Int(1)}, {"m", Value::Map({{"deep", Value::Float(2.5)}})}}),
      Value::Strings({{"a", "b"}, {"", ""}}),
  };
}

TEST(ArbitraryValueTest, EveryKindRoundTripsWithItsKind) {
  std::vector<Value> values = OneOfEachKind();
  ASSERT_EQ(values.size(), static_cast<size_t>(kValueKindCount));
  for (const Value& v : values) {
    Value back;
    ASSERT_OK(RoundTrip(v, &back));
    EXPECT_EQ(back.kind(), v.kind()) << ValueKindName(v.kind());
    EXPECT_TRUE(back == v) << ValueKindName(v.kind());
  }
  // All of them at once, inside a record, on one stream.
  framework::ResourceConfig c, back;
  c.Raw.emplace();
  for (size_t i = 0; i < values.size(); ++i) (*c.Raw)["k" + std::to_string(i)] = values[i];
  c.Config = c.Raw;
  ASSERT_OK(RoundTrip(c, &back));
  ASSERT_TRUE(back.Raw.has_value());
  EXPECT_TRUE(*back.Raw == *c.Raw);
  EXPECT_TRUE(*back.Config == *c.Config);
}

TEST(ArbitraryValueTest, HeldValueBytes) {
  struct Case {
    Value value;
    Bytes held;  // name, type sequence, unit length, unit
  } cases[] = {
      {Value::String(""), B().Str("string").Add({0x0C, 0x02, 0x00, 0x00})},
      {Value::Int(-1, ValueKind::kInt16), B().Str("int16").Add({0x04, 0x02, 0x00, 0x01})},
      {Value::Uint(128, ValueKind::kUint8), B().Str("uint8").Add({0x06, 0x03, 0x00, 0xFF, 0x80})},
      {Value::Float(17.0), B().Str("float64").Add({0x08, 0x04, 0x00, 0xFE, 0x31, 0x40})},
      {Value::Bool(false), B().Str("bool").Add({0x02, 0x02, 0x00, 0x00})},
      {Value::Bytes("ab"), B().Str("[]uint8").Add({0x0A, 0x04, 0x00, 0x02, 'a', 'b'})},
      {Value::MakeComplex(Complex(17, -2)),
       B().Str("complex128").Add({0x0E, 0x06, 0x00, 0xFE, 0x31, 0x40, 0xFF, 0xC0})},
  };
  for (const Case& c : cases) {
    EncodeFixture f;
    // A top-level arbitrary value: type 8, field number 0, then the held value.
    Bytes expected = Msg(Concat({{0x10, 0x00}, c.held}));
    EXPECT_EQ(Hex(f.Encode(c.value)), Hex(expected)) << ValueKindName(c.value.kind());
    Value back;
    ASSERT_OK(DecodeBytes(expected, &back));
    EXPECT_TRUE(back == c.value);
  }
}

// Values of a kind already described on the stream take a shorter path in
// the encoder: the second value of each kind must read back the same, and
// texts must carry exact unit lengths, also where the length needs more
// than one byte (units of 127 bytes and more).
TEST(ArbitraryValueTest, LaterValuesOfAKindOnOneStream) {
  for (const Value& v : OneOfEachKind()) {
    EncodeFixture f;
    Bytes stream = Concat({f.Encode(v), f.Encode(v)});
    MemoryConn in(stream);
    Decoder decoder(&in);
    for (int i = 0; i < 2; ++i) {
      Value back;
      ASSERT_OK(decoder.Decode(&back));
      EXPECT_TRUE(back == v) << ValueKindName(v.kind()) << " value " << i;
    }
  }
  for (size_t size :
       std::initializer_list<size_t>{0, 1, 124, 125, 126, 127, 128, 300, 65535, 70000}) {
    for (bool bytes : {false, true}) {
      const std::string text(size, 'x');
      const Value v = bytes ? Value::Bytes(text) : Value::String(text);
      EncodeFixture f;
      (void)f.Encode(v);
      const Bytes second = f.Encode(v);
      const Bytes held = Concat({{0x00}, Str(text)});
      Bytes expected = Msg(Concat({{0x10, 0x00},
                                   Str(bytes ? "[]uint8" : "string"),
                                   I(bytes ? 5 : 6),  // the type numbers of the two kinds
                                   U(held.size()),
                                   held}));
      EXPECT_EQ(second, expected) << "size " << size << (bytes ? " bytes" : " string");
      Value back;
      ASSERT_OK(DecodeBytes(second, &back));
      EXPECT_TRUE(back == v) << "size " << size;
    }
  }
}

// A configuration whose Raw holds a list of arbitrary values, on a stream
// that has not seen the list kind: the body is split after the list kind's
// definition and the decoder reads across the split.
TEST(ArbitraryValueTest, DefinitionInsideAValueSplitsTheMessage) {
  EncodeFixture f;
  framework::ResourceConfig c;
  c.Raw = std::map<std::string, Value>{{"l", Value::List({Value::String("x")})}};
  auto msgs = Messages(f.Encode(c));
  // ResourceConfig 64, []string 65, map 66 are described first; the list
  // kind becomes 67 when the value needs it.
  ASSERT_EQ(msgs.size(), 5u);
  Bytes list_def = Concat({I(-67),
                           {0x02, 0x01, 0x01},
                           Str("[]interface {}"),
                           {0x01},
                           I(67),
                           {0x00, 0x01, 0x10, 0x00, 0x00}});
  EXPECT_EQ(Hex(msgs[3]),
            Hex(Concat({I(64), {0x02, 0x01}, Str("l"), Str("[]interface {}"), list_def})));
  Bytes element = Concat({Str("string"), {0x0C, 0x03, 0x00, 0x01, 'x'}});
  Bytes unit = Concat({{0x00, 0x01}, element});
  EXPECT_EQ(Hex(msgs[4]), Hex(Concat({I(67), U(unit.size()), unit, {0x00}})));

  framework::ResourceConfig back;
  ASSERT_OK(DecodeBytes(f.conn.written(), &back));
  EXPECT_TRUE(*back.Raw == *c.Raw);
  // The same, arriving one byte per read.
  MemoryConn slow(f.conn.written());
  slow.set_max_read(1);
  Decoder dec(&slow);
  framework::ResourceConfig slow_back;
  ASSERT_OK(dec.Decode(&slow_back));
  EXPECT_TRUE(*slow_back.Raw == *c.Raw);
  // Later values reuse the definition: one message.
  EXPECT_EQ(Messages(f.Encode(c)).size(), 1u);
}

// A definition needed two values deep goes into the enclosing held value as
// a unit of its own, inside the same message.
TEST(ArbitraryValueTest, NestedDefinitionSplitsTheEnclosingUnit) {
  EncodeFixture f;
  Value v = Value::List({Value::Map({{"k", Value::Int(1)}})});
  Bytes list_def = Concat({I(-64),
                           {0x02, 0x01, 0x01},
                           Str("[]interface {}"),
                           {0x01},
                           I(64),
                           {0x00, 0x01, 0x10, 0x00, 0x00}});
  Bytes map_def = Concat({I(-65),
                          {0x04, 0x01, 0x01},
                          Str("map[string]interface {}"),
                          {0x01},
                          I(65),
                          {0x00, 0x01, 0x0C, 0x01, 0x10, 0x00, 0x00}});
  Bytes first = Concat({{0x00, 0x01}, Str("map[string]interface {}"), map_def});
  Bytes inner = Concat({{0x00, 0x01}, Str("k"), Str("int"), {0x04, 0x02, 0x00, 0x02}});
  Bytes second = Concat({I(65), U(inner.size()), inner});
  Bytes expected = Concat({Msg(Concat({{0x10, 0x00}, Str("[]interface {}"), list_def})),
                           Msg(Concat({I(64), U(first.size()), first, U(second.size()), second}))});
  EXPECT_EQ(Hex(f.Encode(v)), Hex(expected));

  Value back;
  ASSERT_OK(DecodeBytes(expected, &back));
  EXPECT_TRUE(back == v);
  // Skipping crosses the split as well and leaves the stream in step.
  MemoryConn conn(Concat({expected, f.Encode(v), f.Encode(true)}));
  Decoder dec(&conn);
  ASSERT_OK(dec.Skip());
  ASSERT_OK(dec.Skip());
  bool b = false;
  ASSERT_OK(dec.Decode(&b));
  EXPECT_TRUE(b);
}

TEST(ArbitraryValueTest, AbsentValuesInRecordsAndContainers) {
  framework::ResourceAttrDiff d, back;
  d.Old = "a";  // NewExtra absent: not written, arrives absent
  ASSERT_OK(RoundTrip(d, &back));
  EXPECT_TRUE(back.NewExtra.is_none());
  d.NewExtra = Value::Map({{"x", Value()}});  // an absent value inside a map is written
  ASSERT_OK(RoundTrip(d, &back));
  ASSERT_EQ(back.NewExtra.kind(), ValueKind::kMap);
  ASSERT_EQ(back.NewExtra.AsMap().count("x"), 1u);
  EXPECT_TRUE(back.NewExtra.AsMap().at("x").is_none());
}

TEST(ArbitraryValueTest, NestingIsBoundedOnBothSides) {
  Value v = Value::String("leaf");
  for (int i = 0; i < 150; ++i) v = Value::List({v});
  TypeRegistry registry;
  MemoryConn conn;
  Encoder enc(&conn, &registry);
  Status s = enc.Encode(v);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("nested too deeply"), std::string::npos) << s.message();

  // A hostile peer nesting 10,000 lists: an error, not a crash.
  Bytes value = {0x10, 0x00};
  for (int i = 0; i < 10000; ++i)
    value = Concat({value, Str("[]interface {}"), I(64), {0x00, 0x00, 0x01}});
  Bytes stream = Concat({ListDef(64, 8), Concat({U(value.size()), value})});
  Value back;
  s = DecodeBytes(stream, &back);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("nested too deeply"), std::string::npos) << s.message();
}

}  // namespace
}  // namespace mireval::rpc::testing
