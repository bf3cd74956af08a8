// Map entries in any order, repeated keys and mixed element shapes: the
// result always equals storing the entries one after another, the later of
// two equal keys winning, and entries already in the target are kept unless
// overwritten.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rpc/encoding/test_util.h"
#include "value/value.h"

namespace mireval::rpc::testing {
namespace {

using mireval::Value;
using ValueMap = std::map<std::string, Value>;
using TextMap = std::map<std::string, std::string>;

// Entries stay in a list rather than a map, so a case can send one key twice and fix the order of
// arrival.
struct Entry {
  std::string key;
  Value value;
};

// An arbitrary value as it travels inside a map: name, type, unit, value.
Bytes Arbitrary(const Value& v) {
  // The unit is built first because its length prefix counts the leading field number 0 too: the
  // text "1" makes the unit 00 01 31, sent after the length 03. Whatever is not a text is read
  // with AsInt, so entries may hold only texts and integers.
  Bytes unit;
  std::string_view name;
  int64_t type = 0;
  if (v.is_string()) {
    name = "string";
    type = 6;
    unit = Concat({{0x00}, Str(v.AsString())});
  } else {
    name = "int";
    type = 2;
    unit = Concat({{0x00}, I(v.AsInt())});
  }
  return Concat({Str(name), I(type), U(unit.size()), unit});
}

// A map from text to arbitrary value as type 64, one message.
Bytes ValueMapStream(const std::vector<Entry>& entries) {
  // The count covers every entry sent, repeats included, not the distinct keys.
  Bytes body = Concat({I(64), {0x00}, U(entries.size())});
  for (const Entry& e : entries) body = Concat({body, Str(e.key), Arbitrary(e.value)});
  return Concat({MapDef(64, 6, 8), Msg(body)});
}

// Both key and value have the fixed type 6, so a value is bare text without the name, type and
// unit that Arbitrary adds.
Bytes TextMapStream(const std::vector<std::pair<std::string, std::string>>& entries) {
  Bytes body = Concat({I(64), {0x00}, U(entries.size())});
  for (const auto& [k, v] : entries) body = Concat({body, Str(k), Str(v)});
  return Concat({MapDef(64, 6, 6), Msg(body)});
}

// With an even n each of the n / 2 keys comes twice, and the value is the position, which tells
// the winner from the loser: for n = 80 ascending, key100 arrives with "0" and later with "40". An
// n of 1 would divide by zero.
std::vector<Entry> ManyEntries(int n, bool descending) {
  std::vector<Entry> entries;
  for (int i = 0; i < n; ++i) {
    // Descending with n = 80 gives key100, then key139 down to key101, and the same round again.
    int k = descending ? n - i : i;
    entries.push_back(
        {"key" + std::to_string(100 + k % (n / 2)), Value::String(std::to_string(i))});
  }
  return entries;
}

struct Case {
  const char* what;
  ValueMap before;  // what the target holds before decoding
  std::vector<Entry> entries;
};

TEST(MapEntriesTest, ValueMapsEqualStoringEachEntryInTurn) {
  // A length of 300 is above 127, so it takes three bytes (FE 01 2C) instead of one.
  const Value kLong = Value::String(std::string(300, 'x'));  // not a short text
  const std::vector<Case> cases = {
      {"keys in order", {}, {{"a", Value::String("1")}, {"b", Value::String("2")}}},
      {"keys out of order, repeated",
       {},
       {{"b", Value::String("1")}, {"a", Value::String("2")}, {"b", Value::String("3")}}},
      {"a repeat after an integer",
       {},
       {{"k", Value::String("x")}, {"n", Value::Int(5)}, {"k", Value::String("y")}}},
      {"an integer overwritten by a text", {}, {{"k", Value::Int(1)}, {"k", Value::String("z")}}},
      {"a text overwritten by an integer", {}, {{"k", Value::String("z")}, {"k", Value::Int(1)}}},
      {"a long text among short ones",
       {},
       {{"c", Value::String("1")}, {"a", kLong}, {"c", Value::String("2")}, {"b", kLong}}},
      {"the empty key and the empty text",
       {},
       {{"", Value::String("")}, {"a", Value::String("")}, {"", Value::String("e")}}},
      {"into a map that has entries",
       {{"a", Value::String("old")}, {"c", Value::Int(7)}},
       {{"a", Value::String("new")}, {"b", Value::String("b")}}},
      {"many, ascending, repeated", {}, ManyEntries(80, false)},
      {"many, descending, repeated", {}, ManyEntries(80, true)},
      {"just over a small map, descending", {}, ManyEntries(34, true)},
      {"a small map, descending", {}, ManyEntries(30, true)},
  };
  for (const Case& c : cases) {
    ValueMap expected = c.before;
    for (const Entry& e : c.entries) expected[e.key] = e.value;
    // The target starts with the old entries, so a decoder that cleared it first would lose "c" in
    // the case that has "a" and "c" beforehand.
    std::optional<ValueMap> got = c.before;
    ASSERT_OK(DecodeBytes(ValueMapStream(c.entries), &got));
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_TRUE(*got == expected) << c.what;
  }
}

TEST(MapEntriesTest, TextMapsEqualStoringEachEntryInTurn) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  Entries many;
  // The 40 entries share 17 keys and the smallest number wins: k1 arrives with 35, 18 and 1 and
  // must end as "1".
  for (int i = 40; i > 0; --i) many.push_back({"k" + std::to_string(i % 17), std::to_string(i)});
  const std::vector<std::pair<TextMap, Entries>> cases = {
      {{}, {{"b", "1"}, {"a", "2"}, {"b", "3"}}},
      {{}, {{"z", "1"}, {"y", "2"}, {"x", "3"}, {"y", "4"}}},
      {{{"a", "old"}, {"c", "keep"}}, {{"a", "new"}, {"b", "b"}}},
      {{}, many},
  };
  for (const auto& [before, entries] : cases) {
    TextMap expected = before;
    for (const auto& [k, v] : entries) expected[k] = v;
    std::optional<TextMap> got = before;
    ASSERT_OK(DecodeBytes(TextMapStream(entries), &got));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, expected);
  }
}

// A map cut short inside its entries fails; no entry reads past the end.
TEST(MapEntriesTest, CutShortFails) {
  Bytes stream = TextMapStream({{"a", "1"}, {"b", "2"}});
  auto msgs = Messages(stream);
  ASSERT_EQ(msgs.size(), 2u);
  const Bytes& value = msgs[1];
  // The content is 12 bytes, so n runs from 3 to 10. Three bytes hold just the type number (FF 80)
  // and the 0 after it, which makes the entry count the first thing missing.
  for (size_t n = 3; n + 1 < value.size(); ++n) {
    std::optional<TextMap> got;
    // Msg gives the shortened content a matching length, so the framing is valid and the failure
    // has to come from decoding the entries.
    Status s = DecodeBytes(
        Concat({Msg(msgs[0]),
                Msg(Bytes(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(n)))}),
        &got);
    EXPECT_FALSE(s.ok()) << n;
  }
}

}  // namespace
}  // namespace mireval::rpc::testing
