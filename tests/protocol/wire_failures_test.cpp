/*
 * Feeds hand-built and cut-off byte streams to the decoder, and unencodable values to the encoder,
 * and checks that each failure comes back as a status with a recognisable text. A table of
 * malformed streams is run through one dispatcher that picks the local type to decode into. The
 * later decode tests build on streams made by a real encoder, which are then cut, reordered around
 * a failure or compared with their source. The last tests check what the encoder refuses, and that
 * it still works on the same stream afterwards.
 */
#include <gtest/gtest.h>

#include "protocol/framework_records_wire.h"
#include "protocol/rpc/encoding/envelope_records.h"
#include "protocol/rpc/encoding/test_util.h"

namespace mireval::rpc {
namespace testing {
// A record whose C++ type has members of which none travels.
struct OnlyHidden {
  int secret = 0;
};
}  // namespace testing

// A specialisation has to be declared in the namespace of its template, so the testing namespace
// is closed above and opened again below. It must also come before the first encode of OnlyHidden,
// which would otherwise use the primary template.
template <>
struct RecordTraits<testing::OnlyHidden> {
  static constexpr std::string_view kName = "OnlyHidden";
  static constexpr auto kFields = std::make_tuple();
  // Tells this type apart from a record that has no members at all. With the empty field tuple
  // above, true makes encoding fail, while EmptyRecord, also without wire fields, encodes
  // normally.
  static constexpr bool kHasHiddenFields = true;
};

namespace testing {
namespace {

// The host's Request with our field names and types, numbered 70.
Bytes HostRequestDef() { return RecordDef(70, "Request", {{"ServiceMethod", 6}, {"Seq", 3}}); }

// The local type is a compile-time choice in DecodeBytes, so the table names it by one of these
// values and DecodeInto turns that into a typed call. A new target needs a case there too.
enum class Target { kRequest, kBool, kUint8, kValue, kStrings, kAttrDiff };

struct FailureCase {
  const char* what;
  Target target;
  // Whole wire bytes, including the length in front of each message. Most rows let Msg add that
  // length; rows about the length itself spell it out, as in 0xFC 0x40 0x00 0x00 0x00, where 0xFC
  // announces four bytes and these hold 2^30.
  Bytes stream;
  const char* error;  // a part of the expected error text
};

// Only the status is returned; the decoded value is dropped, so a row can check the error but not
// what was stored before it.
Status DecodeInto(Target target, const Bytes& stream) {
  switch (target) {
    case Target::kRequest: {
      Request r;
      return DecodeBytes(stream, &r);
    }
    case Target::kBool: {
      bool b;
      return DecodeBytes(stream, &b);
    }
    case Target::kUint8: {
      uint8_t u;
      return DecodeBytes(stream, &u);
    }
    case Target::kValue: {
      Value v;
      return DecodeBytes(stream, &v);
    }
    case Target::kStrings: {
      std::vector<std::string> l;
      return DecodeBytes(stream, &l);
    }
    case Target::kAttrDiff: {
      framework::ResourceAttrDiff d;
      return DecodeBytes(stream, &d);
    }
  }
  // Reached only by a value outside the enumeration. The success it returns makes the calling test
  // fail, since every row expects an error.
  return Status::Ok();
}

TEST(DecodeFailureTest, EveryConditionIsAReadableError) {
  // Signed numbers are doubled on the wire, so a leading 0x06 is type 3, the unsigned integer, and
  // 0x0C is type 6, the string. A byte above 0x7F gives a byte count as 256 minus itself: 0xFE
  // 0x01 0x00 is two bytes holding 256, one more than a uint8 can take. Record fields are sent as
  // steps from the previous field number, starting at -1, so 0x03 as the first step names field 2,
  // which a two-field definition does not have.
  const FailureCase cases[] = {
      {"message of 2^30 bytes, refused before its bytes are read",
       Target::kBool,
       {0xFC, 0x40, 0x00, 0x00, 0x00},
       "message too big"},
      {"message length with nine bytes", Target::kBool, {0xF7, 0x01}, "more than eight"},
      {"integer with nine value bytes", Target::kBool, Msg({0xF7, 0x01}), "more than eight"},
      {"integer cut short by the message", Target::kBool, Msg({0x02, 0x00, 0xFE, 0x01}),
       "cut short"},
      {"definition for a fixed number", Target::kBool,
       Msg(Concat({I(-5), {0x02, 0x01, 0x02}, I(5), {0x00, 0x01, 0x02, 0x00, 0x00}})),
       "duplicate type"},
      {"second definition for 70", Target::kRequest, Concat({HostRequestDef(), HostRequestDef()}),
       "duplicate type"},
      {"bytes after a top-level definition", Target::kStrings,
       Msg(Concat({I(-64), {0x02, 0x01, 0x02}, I(64), {0x00, 0x01, 0x0C, 0x00, 0x00, 0x07}})),
       "extra data after a type definition"},
      {"value of an undefined type", Target::kRequest, Msg(Concat({I(72), {0x00}})),
       "type number 72 has no definition"},
      {"local kind and wire type differ", Target::kBool, Msg({0x06, 0x00, 0x07}),
       "type mismatch: local type bool, remote type uint"},
      {"list where a record is expected", Target::kRequest,
       Concat({ListDef(64, 6), Msg(Concat({I(64), {0x00, 0x00}}))}),
       "type mismatch: local type Request"},
      {"record field of another type", Target::kRequest,
       Concat({RecordDef(70, "Request", {{"ServiceMethod", 6}, {"Seq", 6}}),
               Msg(Concat({I(70), {0x00}}))}),
       "field Seq of Request: type mismatch: local type uint64, remote type string"},
      {"definition with a huge field delta", Target::kRequest,
       Msg(Concat({I(-70), {0x03, 0x01, 0x00, 0x01, 0x00}, U(INT64_MAX), {0x00, 0x00}})),
       "invalid type definition"},
      {"field entry with a huge field delta", Target::kRequest,
       Msg(Concat({I(-70),
                   {0x03, 0x01, 0x02},
                   I(70),
                   {0x00, 0x01, 0x01, 0x01, 0x01, 'A', 0x01, 0x0C},
                   U(INT64_MAX),
                   {0x00, 0x00, 0x00}})),
       "invalid type definition"},
      {"field entry with an empty name", Target::kRequest,
       Concat({RecordDef(70, "Request", {{"", 6}}), Msg(Concat({I(70), {0x00}}))}), "empty name"},
      {"no field matched", Target::kRequest,
       Concat({RecordDef(70, "Other", {{"Foo", 6}, {"Bar", 3}}), Msg(Concat({I(70), {0x00}}))}),
       "no fields matched"},
      {"field number beyond the definition", Target::kRequest,
       Concat({HostRequestDef(), Msg(Concat({I(70), {0x03, 0x00}}))}), "out of bounds"},
      {"single value not at field number 0", Target::kBool, Msg({0x02, 0x01, 0x01}),
       "field number 1"},
      {"integer too wide for a top-level uint8", Target::kUint8,
       Msg({0x06, 0x00, 0xFE, 0x01, 0x00}), "integer 256 out of range for uint8"},
      {"integer too wide for a field", Target::kAttrDiff,
       Concat({RecordDef(70, "ResourceAttrDiff", {{"Type", 3}}),
               Msg(Concat({I(70), {0x01, 0xFE, 0x01, 0x2C, 0x00}}))}),
       "field Type: integer 300 out of range for uint8"},
      {"int16 value out of its range", Target::kValue,
       Msg(Concat({{0x10, 0x00}, Str("int16"), {0x04, 0x04, 0x00, 0xFD, 0x02, 0x00, 0x00}})),
       "out of range for int16"},
      {"text longer than the message", Target::kRequest,
       Concat({HostRequestDef(), Msg(Concat({I(70), {0x01, 0x05, 'a'}}))}),
       "longer than the rest of the message"},
      {"list too large to hold", Target::kStrings,
       Concat({ListDef(64, 6), Msg(Concat({I(64), {0x00}, U(uint64_t{1} << 40)}))}), "too large"},
      {"list longer than the message", Target::kStrings,
       Concat({ListDef(64, 6), Msg(Concat({I(64), {0x00, 0x03, 0x00}}))}), "cut short"},
      {"arbitrary value name longer than the message", Target::kValue, Msg({0x10, 0x00, 0x05, 's'}),
       "longer than the rest of the message"},
      {"arbitrary value name over 1024 bytes", Target::kValue,
       Msg(Concat({{0x10, 0x00}, Str(std::string(1025, 'x'))})), "too long"},
      {"arbitrary value of an unregistered kind", Target::kValue,
       Msg(Concat({{0x10, 0x00}, Str("time.Duration"), {0x04, 0x02, 0x00, 0x02}})),
       "unregistered kind \"time.Duration\""},
      {"held value of a concrete type not its kind's", Target::kValue,
       Msg(Concat({{0x10, 0x00}, Str("string"), {0x04, 0x02, 0x00, 0x02}})), "type mismatch"},
      {"arbitrary value read from a concrete type", Target::kValue, Msg({0x0C, 0x00, 0x00}),
       "type mismatch: local type interface {}, remote type string"},
  };
  for (const FailureCase& c : cases) {
    Status s = DecodeInto(c.target, c.stream);
    EXPECT_FALSE(s.ok()) << c.what;
    // A malformed message must not look like the ordinary end of a stream, which has its own
    // status.
    EXPECT_FALSE(s.end_of_stream()) << c.what;
    EXPECT_NE(s.message().find(c.error), std::string::npos)
        << c.what << ": got \"" << s.message() << "\"";
  }
}

// Unknown fields of every wire type are skipped; an array whose count is
// not its length is refused while skipping.
TEST(DecodeFailureTest, SkippingChecksArraysAndUndefinedTypes) {
  // The first 0x01 after the type number selects the array form of a definition. Of the two 0x04
  // bytes, the first is the element type, int (2), and the second is the length, 2.
  Bytes array_def = Msg(Concat(
      {I(-80), {0x01, 0x01, 0x02}, I(80), {0x00, 0x01, 0x04, 0x01, 0x04, 0x00, 0x00}}));  // 2 ints
  // Ghost refers to type 99, which is never defined. Describing such a field is accepted; only a
  // value that carries it fails, as the last Ghost message below shows.
  Bytes def = RecordDef(70, "Request", {{"Seq", 3}, {"Pair", 80}, {"Ghost", 99}});
  Request r;
  // Traced: 0x01 0x05 sets Seq to 5, the next 0x01 steps to Pair, 0x02 is its element count, 0x02
  // 0x04 are the ints 1 and 2, and 0x00 ends the record. Request has no Pair, so it is skipped.
  ASSERT_OK(DecodeBytes(
      Concat({array_def, def, Msg(Concat({I(70), {0x01, 0x05, 0x01, 0x02, 0x02, 0x04, 0x00}}))}),
      &r));
  EXPECT_EQ(r.Seq, 5u);
  // The first 0x02 steps from -1 straight to field 1, Pair, and the 0x03 after it is a count that
  // contradicts the defined length.
  Status s = DecodeBytes(
      Concat({array_def, def, Msg(Concat({I(70), {0x02, 0x03, 0x02, 0x04, 0x06, 0x00}}))}), &r);
  EXPECT_NE(s.message().find("array of 3 elements where its length is 2"), std::string::npos)
      << s.message();
  s = DecodeBytes(Concat({array_def, def, Msg(Concat({I(70), {0x03, 0x00, 0x00}}))}), &r);
  EXPECT_NE(s.message().find("type number 99 has no definition"), std::string::npos) << s.message();
  // A skipped record checks its field numbers against its definition, as a
  // decoded one does.
  Bytes inner = RecordDef(81, "Inner", {{"X", 6}});
  Bytes outer = RecordDef(70, "Request", {{"Seq", 3}, {"Inner", 81}});
  // The first 0x02 selects Inner and the second selects field 1 inside it, although X, at number
  // 0, is its only field.
  s = DecodeBytes(Concat({inner, outer, Msg(Concat({I(70), {0x02, 0x02, 0x00, 0x00}}))}), &r);
  EXPECT_NE(s.message().find("field number out of bounds for Inner (1 fields)"), std::string::npos)
      << s.message();
}

// After a failed decode the next one starts at the next message.
TEST(DecodeFailureTest, NextDecodeStartsAtTheNextMessage) {
  EncodeFixture f;
  // All three values come from one encoder, so the last Request is sent without its definition. It
  // decodes only if the decoder keeps what it learned from the first message despite the failure
  // in between.
  Bytes stream = Concat({f.Encode(Request{"A.B", 1}), f.Encode(std::string("not a request")),
                         f.Encode(Request{"C.D", 2})});
  MemoryConn conn(stream);
  Decoder dec(&conn);
  Request r;
  ASSERT_OK(dec.Decode(&r));
  Request wrong;
  EXPECT_FALSE(dec.Decode(&wrong).ok());
  Request next;
  ASSERT_OK(dec.Decode(&next));
  EXPECT_EQ(next.ServiceMethod, "C.D");
  EXPECT_EQ(next.Seq, 2u);
}

// A stream cut anywhere: at a message boundary between values it is the
// end of the stream, anywhere else "unexpected EOF".
TEST(DecodeFailureTest, TruncationAtEveryPrefix) {
  EncodeFixture f;
  framework::ResourceConfig c;
  c.Raw = std::map<std::string, Value>{
      {"l", Value::List({Value::Map({{"k", Value::String(std::string(200, 'v'))}})})},
      {"n", Value::Int(5)}};
  Bytes stream = f.Encode(c);
  auto msgs = Messages(stream);
  ASSERT_EQ(msgs.size(), 5u);          // three definitions, then the value split in two
  std::vector<size_t> top_level_ends;  // prefix lengths that end a top-level message
  size_t at = 0;
  for (size_t i = 0; i < 3; ++i) {
    // Messages strips the length prefixes, so the width of each one is added back to get offsets
    // into the stream.
    at += U(msgs[i].size()).size() + msgs[i].size();
    top_level_ends.push_back(at);
  }
  // The full length is left out here because it must succeed, which is checked after the loop.
  for (size_t n = 0; n < stream.size(); ++n) {
    framework::ResourceConfig back;
    Status s =
        DecodeBytes(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n)), &back);
    // The end of the fourth message is deliberately not a boundary: the value has started there
    // and its second half is still due.
    bool boundary = n == 0 || std::count(top_level_ends.begin(), top_level_ends.end(), n) > 0;
    if (boundary) {
      EXPECT_TRUE(s.end_of_stream()) << n << ": " << s.message();
    } else {
      EXPECT_EQ(s.message(), "unexpected EOF") << n;
    }
  }
  framework::ResourceConfig whole;
  ASSERT_OK(DecodeBytes(stream, &whole));
  EXPECT_TRUE(*whole.Raw == *c.Raw);
}

// A message cut short inside (its length fixed up): every cut is an error
// or, where the cut falls between top-level fields, a shorter record; never
// a crash. Cuts inside the text of the first field are errors.
TEST(DecodeFailureTest, TruncationInsideAMessage) {
  EncodeFixture f;
  framework::InstanceInfo info{"instance-id", {"root", "child"}, "mireval_instance"};
  auto msgs = Messages(f.Encode(info));
  Bytes defs;
  // Each definition gets its length prefix back, so that only the value message is cut.
  for (size_t i = 0; i + 1 < msgs.size(); ++i) defs = Concat({defs, Msg(msgs[i])});
  const Bytes& value = msgs.back();
  for (size_t n = 0; n < value.size(); ++n) {
    framework::InstanceInfo back;
    Status s = DecodeBytes(
        Concat({defs, Msg(Bytes(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(n)))}),
        &back);
    // Type number 64 takes two bytes, the field step one and the text length one, so the Id text
    // starts at offset 4. With its 11 characters the check covers n from 4 to 13, where the length
    // byte is present but at most nine characters follow.
    if (n > 3 && n < 3 + info.Id.size()) {
      EXPECT_FALSE(s.ok()) << n;
    }
    // A cut that still decodes must leave Id either untouched or complete, never partly filled.
    if (s.ok()) {
      EXPECT_TRUE(back.Id.empty() || back.Id == info.Id) << n;
    }
  }
}

TEST(EncodeFailureTest, RecordWithOnlyHiddenFields) {
  TypeRegistry registry;
  MemoryConn conn;
  Encoder enc(&conn, &registry);
  Status s = enc.Encode(OnlyHidden{});
  EXPECT_NE(s.message().find("has fields but none that travels"), std::string::npos) << s.message();
  // A record with no fields at all is fine.
  EXPECT_OK(enc.Encode(EmptyRecord{}));
}

TEST(EncodeFailureTest, MessageOf2To30BytesIsNotWritten) {
  TypeRegistry registry;
  MemoryConn conn;
  Encoder enc(&conn, &registry);
  // Type number, field number and the 5-byte text length make 7 bytes more:
  // a content of exactly 2^30 bytes.
  std::string big((size_t{1} << 30) - 7, 'x');
  Status s = enc.Encode(big);
  EXPECT_NE(s.message().find("message too big"), std::string::npos) << s.message();
  // The size has to be checked before anything goes out, as a partial write would leave the reader
  // out of step with the stream.
  EXPECT_TRUE(conn.written().empty());
  big.pop_back();  // one byte under the limit
  // The same encoder is used again, so the refused message must not leave anything behind in it.
  // The string and the written copy together need more than 2 GiB of memory.
  EXPECT_OK(enc.Encode(big));
  // The content is 2^30 - 1 bytes, and its length prefix takes 5: one count byte and four value
  // bytes.
  EXPECT_EQ(conn.written().size(), (size_t{1} << 30) - 1 + 5);
}

}  // namespace
}  // namespace testing
}  // namespace mireval::rpc
