// The parts of the reading half on their own: the cursor over one message,
// the framing of the stream, the peer's definitions and the short-text path
// of arbitrary values.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "protocol/rpc/encoding/arbitrary_reader.h"
#include "protocol/rpc/encoding/cursor.h"
#include "protocol/rpc/encoding/message_reader.h"
#include "protocol/rpc/encoding/remote_types.h"
#include "protocol/rpc/encoding/test_util.h"
#include "support/memory_conn.h"
#include "support/status_matchers.h"

namespace mireval::rpc::testing {
namespace {

using internal::Cursor;
using internal::MessageReader;
using internal::RemoteTypes;
using internal::WireDef;

// The cursor points into `b` and does not copy it, so `b` must outlive every read through `c`.
void Over(Cursor& c, const Bytes& b) { c.SetMessage(b.data(), b.data() + b.size()); }

TEST(CursorTest, UnsignedIntegersAtEveryTruncation) {
  // The values cover encodings of one, two, three and nine bytes. 0xFFFF is FE FF FF, so it is
  // tried as nothing, as FE and as FE FF.
  for (uint64_t v : {uint64_t{0}, uint64_t{0x7F}, uint64_t{0x80}, uint64_t{0xFFFF},
                     std::numeric_limits<uint64_t>::max()}) {
    const Bytes whole = U(v);
    for (size_t n = 0; n < whole.size(); ++n) {
      Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
      Cursor c;
      Over(c, cut);
      uint64_t got;
      EXPECT_FALSE(c.ReadUint(&got)) << v << " cut to " << n;
      // A failed read only returns false; the reason waits in the cursor until TakeStatus fetches
      // it.
      EXPECT_NE(c.TakeStatus().message().find("cut short"), std::string::npos) << v;
    }
    Cursor c;
    Over(c, whole);
    uint64_t got = 0;
    ASSERT_TRUE(c.ReadUint(&got)) << v;
    EXPECT_EQ(got, v);
    EXPECT_EQ(c.remaining(), 0u);
  }
}

TEST(CursorTest, RangeErrorsNameTheWidthAndTheField) {
  struct Case {
    bool is_signed;
    int bits;
    Bytes bytes;
    const char* field;
    const char* error;
  } cases[] = {
      {true, 8, I(128), "", "integer 128 out of range for int8"},
      {true, 8, I(-129), "", "integer -129 out of range for int8"},
      {true, 32, I(int64_t{1} << 31), "Port",
       "field Port: integer 2147483648 out of range for int32"},
      {false, 16, U(65536), "", "integer 65536 out of range for uint16"},
      {false, 8, U(256), "Type", "field Type: integer 256 out of range for uint8"},
  };
  // Most of the numbers lie just one step outside their width, such as 128 and -129 for int8, so a
  // limit that is off by one shows up.
  for (const Case& k : cases) {
    Cursor c;
    Over(c, k.bytes);
    // An empty field name must add no "field ...: " prefix to the message.
    c.set_field(k.field);
    int64_t s;
    uint64_t u;
    EXPECT_FALSE(k.is_signed ? c.ReadSigned(k.bits, &s) : c.ReadUnsigned(k.bits, &u)) << k.error;
    EXPECT_EQ(c.TakeStatus().message(), k.error);
  }
}

TEST(CursorTest, TheFirstFailureIsKeptUntilTaken) {
  Cursor c;
  EXPECT_FALSE(c.Fail("first"));
  EXPECT_FALSE(c.Fail("second"));
  c.PrefixError("field X: ");
  // Fail keeps the first reason, and PrefixError adds to the kept reason rather than replacing it.
  // Taking the status also clears it, which is why the next TakeStatus is OK.
  EXPECT_EQ(c.TakeStatus().message(), "field X: first");
  EXPECT_OK(c.TakeStatus());
  c.Reset();
  EXPECT_FALSE(c.Fail("after reset"));
  EXPECT_EQ(c.TakeStatus().message(), "after reset");
}

// Messages of sizes around the one-byte length and the read-ahead buffer,
// read whole whatever the size of the transport's reads.
TEST(MessageReaderTest, MessagesArriveWholeWhateverTheReadSize) {
  // Size 0 checks that an empty message is delivered as a message with no content, not skipped or
  // taken for the end. 127 is the last length that fits one byte; 128 is sent as FF 80.
  const size_t sizes[] = {0, 1, 127, 128, 4095, 4096, 4097, 70000};
  Bytes stream;
  std::vector<Bytes> contents;
  for (size_t n : sizes) {
    Bytes content(n);
    // Neighbouring bytes differ by 7, so content delivered with a shift of a byte or so does not
    // compare equal.
    for (size_t i = 0; i < n; ++i) content[i] = static_cast<uint8_t>(i * 7 + n);
    stream = Concat({stream, Msg(content)});
    contents.push_back(content);
  }
  // Reads of one and three bytes also split the length prefixes. The cap of 2^20 is larger than
  // the whole stream of about 82,500 bytes, so it never shortens a read.
  for (size_t max_read : {size_t{1}, size_t{3}, size_t{4096}, size_t{1} << 20}) {
    MemoryConn conn(stream);
    conn.set_max_read(max_read);
    MessageReader reader(&conn);
    Cursor c;
    for (const Bytes& content : contents) {
      ASSERT_TRUE(reader.Next(&c, false)) << max_read << ": " << c.TakeStatus().message();
      EXPECT_EQ(Bytes(c.pos(), c.end()), content) << max_read << " size " << content.size();
    }
    // The flag decides what the end of the stream means between two messages: with false it is a
    // clean end, with true a further message was required and the same end is an error.
    EXPECT_FALSE(reader.Next(&c, false));
    EXPECT_TRUE(c.TakeStatus().end_of_stream()) << max_read;
    c.Reset();
    EXPECT_FALSE(reader.Next(&c, true));
    EXPECT_EQ(c.TakeStatus().message(), "unexpected EOF") << max_read;
  }
}

// A memory stream that, like a multiplexed stream, tells how many bytes its
// next Read returns without waiting.
class TellingConn : public MemoryConn {
 public:
  using MemoryConn::MemoryConn;
  // This counts everything not yet handed out, whatever the read cap, and so falls to zero once
  // the last message has been read.
  size_t Buffered() const override { return unread(); }
};

// Input counts as waiting when the reader read it ahead or the stream holds
// it; a stream that tells nothing hides what it holds.
TEST(MessageReaderTest, BufferedInputIsTheReadAheadOrWhatTheStreamHolds) {
  struct Case {
    const char* what;
    // 0 sets no cap, which lets the first read take in both messages.
    size_t max_read;
    bool stream_tells;
    bool waiting_after_first;
  } cases[] = {
      {"both messages read at once", 0, false, true},
      {"one byte per read, the stream tells", 1, true, true},
      {"one byte per read, the stream tells nothing", 1, false, false},
  };
  // The stream is 03 01 02 03 02 04 05. After the first message three bytes are left; with
  // one-byte reads they are still in the stream, so the reader knows of them only if the stream
  // tells.
  const Bytes stream = Concat({Msg(Bytes{1, 2, 3}), Msg(Bytes{4, 5})});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::unique_ptr<MemoryConn> conn = k.stream_tells ? std::make_unique<TellingConn>(stream)
                                                      : std::make_unique<MemoryConn>(stream);
    conn->set_max_read(k.max_read);
    MessageReader reader(conn.get());
    EXPECT_EQ(reader.HasBufferedInput(), k.stream_tells);  // nothing read ahead yet
    Cursor c;
    ASSERT_TRUE(reader.Next(&c, false));
    EXPECT_EQ(reader.HasBufferedInput(), k.waiting_after_first);
    ASSERT_TRUE(reader.Next(&c, false));
    EXPECT_FALSE(reader.HasBufferedInput());
  }
}

TEST(MessageReaderTest, CutStreamsAndBadLengths) {
  struct Case {
    const char* what;
    Bytes stream;
    const char* error;
  } cases[] = {
      {"content cut short", {0x05, 'a'}, "unexpected EOF"},
      {"long content cut short", Concat({U(5000), Bytes(4500, 'x')}), "unexpected EOF"},
      {"length cut short", {0xFE, 0x01}, "unexpected EOF"},
      {"length with nine bytes", {0xF7}, "invalid message length: more than eight value bytes"},
      {"length of 2^30",
       {0xFC, 0x40, 0x00, 0x00, 0x00},
       "message too big: 1073741824 bytes, the limit is 2^30"},
  };
  // An end inside a message is an error even though the flag is false. FE announces two length
  // bytes but one follows, and F7 announces nine. The 2^30 case carries no content and still
  // reports the size, so the limit is checked before content is read; 2^30 itself is already too
  // big.
  for (const Case& k : cases) {
    MemoryConn conn(k.stream);
    MessageReader reader(&conn);
    Cursor c;
    EXPECT_FALSE(reader.Next(&c, false)) << k.what;
    EXPECT_EQ(c.TakeStatus().message(), k.error) << k.what;
  }
}

// Reads the definition message `msg` (as the test helpers build it) into
// `types`; failures are recorded on `c`.
bool ReadDef(RemoteTypes& types, const Bytes& msg, Cursor& c) {
  // `content` is gone when this returns, so callers may take the status from `c` but must not read
  // on from it.
  const Bytes content = Messages(msg)[0];
  Over(c, content);
  int64_t n;
  // A definition starts with its type number negated: type 64 is sent as -64 and handed to Read as
  // 64.
  return c.ReadInt(&n) && types.Read(c, -n);
}

TEST(RemoteTypesTest, EachKindOfDefinitionIsKeptByNumber) {
  RemoteTypes types;
  Cursor c;
  ASSERT_TRUE(ReadDef(types, ListDef(64, 6), c)) << c.TakeStatus().message();
  ASSERT_TRUE(ReadDef(types, MapDef(65, 6, 8), c)) << c.TakeStatus().message();
  ASSERT_TRUE(ReadDef(types, RecordDef(2000, "Pair", {{"Key", 6}, {"Count", 3}}), c))
      << c.TakeStatus().message();

  const WireDef* list = types.Find(64);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->kind, WireDef::Kind::kList);
  EXPECT_EQ(list->elem, 6);
  const WireDef* map = types.Find(65);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->kind, WireDef::Kind::kMap);
  EXPECT_EQ(map->key, 6);
  EXPECT_EQ(map->elem, 8);
  const WireDef* record = types.Find(2000);  // beyond the indexed numbers
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->kind, WireDef::Kind::kRecord);
  ASSERT_EQ(record->fields.size(), 2u);
  EXPECT_EQ(record->fields[1].name, "Count");
  EXPECT_EQ(record->fields[1].type, 3);

  // A fixed number has a name but no definition, so Find returns null for it just as for the
  // unknown 66. Name still answers for 66, falling back to the number.
  EXPECT_EQ(types.Find(6), nullptr);  // fixed numbers are never defined
  EXPECT_EQ(types.Find(66), nullptr);
  EXPECT_EQ(types.Name(64), "list of string");
  EXPECT_EQ(types.Name(65), "map of type 6 to type 8");
  EXPECT_EQ(types.Name(2000), "Pair");
  EXPECT_EQ(types.Name(8), "interface");
  EXPECT_EQ(types.Name(66), "type 66");
}

TEST(RemoteTypesTest, RepeatedAndFixedNumbersAreRefused) {
  RemoteTypes types;
  Cursor c;
  ASSERT_TRUE(ReadDef(types, ListDef(64, 6), c));
  EXPECT_FALSE(ReadDef(types, ListDef(64, 2), c));
  EXPECT_EQ(c.TakeStatus().message(), "duplicate type: a definition for type number 64");
  c.Reset();
  EXPECT_FALSE(ReadDef(types, ListDef(5, 6), c));
  EXPECT_EQ(c.TakeStatus().message(), "duplicate type: a definition for type number 5");
  // The refused second definition, a list of type 2, must not have replaced the first.
  EXPECT_EQ(types.Find(64)->elem, 6);
}

// The short-text path takes every well-formed plain text, one-byte lengths
// or not, and reads nothing of any other shape.
TEST(PlainTextTest, TakesPlainTextsOnlyAndReadsNothingElse) {
  // For "x" the bytes after the name are 0C 03 00 01 78: type 6, a unit of three bytes, field
  // number 0, then the text with its length.
  auto plain = [](const std::string& text) {
    Bytes body = Concat({{0x00}, Str(text)});
    return Concat({Str("string"), {0x0C}, U(body.size()), body});
  };
  // At 127 characters the text length still fits one byte, but the unit is 129 bytes and needs a
  // two-byte length; from 128 on both lengths are longer than one byte.
  for (const std::string& text : {std::string(), std::string("x"), std::string(127, 'a'),
                                  std::string(128, 'b'), std::string(70000, 'c')}) {
    // The extra byte 2A stands for whatever follows the value and must be left unread.
    const Bytes b = Concat({plain(text), {0x2A}});
    Cursor c;
    Over(c, b);
    std::string_view got;
    ASSERT_TRUE(internal::TryReadPlainTextView(c, &got)) << text.size();
    EXPECT_EQ(got, text);
    EXPECT_EQ(c.remaining(), 1u) << text.size();
  }
  // The last entry has a name as long as "string" that differs only in its final letter, so
  // comparing lengths or first letters is not enough.
  const Bytes others[] = {
      Concat({Str("int"), {0x04, 0x02, 0x00, 0x02}}),                       // another kind
      Concat({Str("string"), I(-64)}),                                      // a definition first
      Concat({Str("string"), {0x0C, 0x03, 0x01, 0x01, 'x'}}),               // field number 1
      Concat({Str("string"), {0x0C, 0x03, 0x00, 0x05, 'x'}}),               // text past the end
      Concat({Str("string"), {0x0C, 0xF7, 0x00, 0x00, 0x00, 0x00, 0x00}}),  // bad unit length
      Concat({Str("strinG"), {0x0C, 0x03, 0x00, 0x01, 'x'}}),
  };
  for (const Bytes& b : others) {
    Cursor c;
    Over(c, b);
    std::string_view got;
    EXPECT_FALSE(internal::TryReadPlainTextView(c, &got)) << Hex(b);
    // A refusal leaves the cursor where it was and records no failure, so a caller can read the
    // same bytes again in the general way.
    EXPECT_EQ(c.pos(), b.data()) << Hex(b);
    EXPECT_OK(c.TakeStatus()) << Hex(b);
  }
}

}  // namespace
}  // namespace mireval::rpc::testing
