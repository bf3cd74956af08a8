#include <gtest/gtest.h>

#include "protocol/framework_records_wire.h"
#include "protocol/provider_records.h"
#include "protocol/rpc/encoding/envelope_records.h"
#include "protocol/rpc/encoding/test_util.h"

namespace mireval::rpc::testing {
namespace {

using framework::ResourceType;

const Bytes kResourcesListDef = {0x0D, 0xFF, 0x81, 0x02, 0x01, 0x02, 0xFF,
                                 0x82, 0x00, 0x01, 0xFF, 0x80, 0x00, 0x00};
Bytes ResourcesRecordDef() {
  return B{0x31, 0x7F, 0x03, 0x01, 0x01, 0x0C}
      .Text("ResourceType")
      .Add({0x01, 0xFF, 0x80, 0x00, 0x01, 0x02, 0x01, 0x04})
      .Text("Name")
      .Add({0x01, 0x0C, 0x00, 0x01, 0x0A})
      .Text("Importable")
      .Add({0x01, 0x02, 0x00, 0x00, 0x00});
}
Bytes ResourcesValue() {
  return B{0x17, 0xFF, 0x82, 0x00, 0x01, 0x01, 0x10}.Text("mireval_instance").Add({0x00});
}

TEST(RecordEncodingTest, ResourcesReplyIsThreeMessagesThenOne) {
  EncodeFixture f;
  std::vector<ResourceType> reply{{"mireval_instance", false}};
  EXPECT_EQ(Hex(f.Encode(reply)),
            Hex(Concat({kResourcesListDef, ResourcesRecordDef(), ResourcesValue()})));
  EXPECT_EQ(f.conn.write_calls(), 3u);  // one write per message
  // The types are described once per stream.
  EXPECT_EQ(Hex(f.Encode(reply)), Hex(ResourcesValue()));

  std::vector<ResourceType> back;
  ASSERT_OK(
      DecodeBytes(Concat({kResourcesListDef, ResourcesRecordDef(), ResourcesValue()}), &back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].Name, "mireval_instance");
  EXPECT_FALSE(back[0].Importable);
}

TEST(RecordEncodingTest, NumbersAreProcessWideAndFirstPreparedFirst) {
  TypeRegistry registry;
  MemoryConn a, b;
  Encoder first(&a, &registry), second(&b, &registry);
  ASSERT_OK(first.Encode(Request{"Plugin.Apply", 1}));
  ASSERT_OK(second.Encode(std::vector<ResourceType>{{"x", true}}));
  ASSERT_OK(second.Encode(Request{"Plugin.Apply", 2}));
  // Request took 64 on the first stream; the second stream describes it again
  // under the same number, after ResourceType (65) and its list (66).
  auto msgs = Messages(b.written());
  ASSERT_EQ(msgs.size(), 5u);
  auto starts = [](const Bytes& m, const Bytes& prefix) {
    return Hex(Bytes(m.begin(),
                     m.begin() + static_cast<std::ptrdiff_t>(std::min(m.size(), prefix.size()))));
  };
  EXPECT_EQ(starts(msgs[0], I(-66)), Hex(I(-66)));
  EXPECT_EQ(starts(msgs[1], I(-65)), Hex(I(-65)));
  EXPECT_EQ(starts(msgs[3], I(-64)), Hex(I(-64)));
  EXPECT_EQ(starts(msgs[4], I(64)), Hex(I(64)));
}

TEST(RecordEncodingTest, ZeroFieldsAreLeftOutAndNestedRecordsKept) {
  EncodeFixture f;
  // All fields zero: the type number and the end of record.
  EXPECT_EQ(Hex(Messages(f.Encode(Response{})).back()), "FF 80 00");
  // An empty Ephemeral is still written (field 2: delta 3, then an empty
  // record). InstanceState is 66: Attributes' map 67, EphemeralState 68,
  // Meta's map 69.
  EXPECT_EQ(Hex(Messages(f.Encode(framework::InstanceState{})).back()), "FF 82 03 00 00");
  // Field deltas: only Seq (field 1) and Error (field 2).
  Response r;
  r.Seq = 300;
  r.Error = "x";
  EXPECT_EQ(Hex(Messages(f.Encode(r)).back()), "FF 80 02 FE 01 2C 01 01 78 00");
}

TEST(RecordEncodingTest, MapsAbsentEmptyAndWithEmptyValues) {
  EncodeFixture f;
  framework::ResourceConfig c;
  c.Raw.emplace();  // present, empty: written
  c.Config = std::map<std::string, Value>{{"a", Value::String("")}};
  // ResourceConfig 64, []string 65, map[string]interface {} 66.
  auto value = Messages(f.Encode(c)).back();
  EXPECT_EQ(Hex(value), Hex(B{0xFF, 0x80, 0x02, 0x00, 0x01, 0x01}.Str("a").Str("string").Add(
                            {0x0C, 0x02, 0x00, 0x00, 0x00})));
  framework::ResourceConfig back;
  ASSERT_OK(RoundTrip(c, &back));
  EXPECT_TRUE(back.ComputedKeys.empty());
  ASSERT_TRUE(back.Raw.has_value());
  EXPECT_TRUE(back.Raw->empty());
  ASSERT_TRUE(back.Config.has_value());
  EXPECT_EQ(*back.Config, *c.Config);

  framework::ResourceConfig absent, absent_back;
  ASSERT_OK(RoundTrip(absent, &absent_back));
  EXPECT_FALSE(absent_back.Raw.has_value());
  EXPECT_FALSE(absent_back.Config.has_value());
}

TEST(RecordEncodingTest, DefinitionsNameTheirRecordsAndRegisteredShapes) {
  EncodeFixture f;
  auto msgs = Messages(f.Encode(framework::ResourceConfig{}));
  ASSERT_EQ(msgs.size(), 4u);  // record, []string, map, value
  auto contains = [](const Bytes& m, std::string_view s) {
    return std::search(m.begin(), m.end(), s.begin(), s.end()) != m.end();
  };
  EXPECT_TRUE(contains(msgs[0], "ResourceConfig"));
  EXPECT_TRUE(contains(msgs[0], "ComputedKeys"));
  EXPECT_TRUE(contains(msgs[1], "[]string"));
  EXPECT_TRUE(contains(msgs[2], "map[string]interface {}"));
}

}  // namespace
}  // namespace mireval::rpc::testing
