#include <gtest/gtest.h>

#include "protocol/framework_records_wire.h"
#include "protocol/provider_records.h"
#include "protocol/rpc/encoding/envelope_records.h"
#include "protocol/rpc/encoding/test_util.h"

namespace mireval::rpc::testing {
namespace {

// A host whose Request lists the fields in another order, adds fields we
// do not know (of several wire types) and whose values skip some fields.
TEST(CompatibilityTest, FieldsMatchByNameUnknownSkippedMissingZero) {
  Bytes stream = Concat({
      MapDef(80, 6, 8),
      ListDef(81, 80),
      RecordDef(82, "Extra", {{"A", 6}, {"B", 81}}),
      RecordDef(70, "Request",
                {{"Seq", 3},
                 {"Unknown", 82},
                 {"Blob", 5},
                 {"Any", 8},
                 {"Cx", 7},
                 {"lower", 6},
                 {"ServiceMethod", 6}}),
      Msg(Concat({I(70),
                  {0x01, 0x2A},        // Seq 42
                  {0x01, 0x01},        // Unknown: A
                  Str("zz"),           //
                  {0x01, 0x01, 0x01},  //   B: one map with one entry
                  Str("k"),
                  Str("bool"),
                  {0x02, 0x02, 0x00, 0x01},  //
                  {0x00},                    // end of Extra
                  {0x01},
                  Str("\x01\x02"),  // Blob
                  {0x01},
                  Str("time.Duration"),            // unregistered: skipping needs no kind
                  {0x04, 0x02, 0x00, 0x06},        // Any
                  {0x01, 0xFE, 0x31, 0x40, 0x00},  // Cx
                  {0x01},
                  Str("ignored"),  // lower: never matched
                  {0x01},
                  Str("Plugin.Apply"),  // ServiceMethod
                  {0x00}})),
  });
  Request req;
  ASSERT_OK(DecodeBytes(stream, &req));
  EXPECT_EQ(req.Seq, 42u);
  EXPECT_EQ(req.ServiceMethod, "Plugin.Apply");

  // Fields the host did not send stay zero; a record also ends where its
  // message ends.
  Bytes partial = Concat(
      {RecordDef(70, "Response", {{"Error", 6}, {"Seq", 3}}), Msg(Concat({I(70), {0x02, 0x07}}))});
  Response resp;
  ASSERT_OK(DecodeBytes(partial, &resp));
  EXPECT_EQ(resp.Seq, 7u);
  EXPECT_EQ(resp.ServiceMethod, "");
  EXPECT_EQ(resp.Error, "");
}

// An argument record as the host would send it, with its own numbers, with
// references present and absent, and a nested record the host describes
// with an extra field.
TEST(CompatibilityTest, HostDiffArgumentsDecode) {
  Bytes stream = Concat({
      RecordDef(65, "ResourceProviderDiffArgs", {{"Info", 66}, {"State", 68}, {"Config", 72}}),
      RecordDef(66, "InstanceInfo", {{"Id", 6}, {"ModulePath", 67}, {"Type", 6}, {"Count", 2}}),
      ListDef(67, 6),
      RecordDef(68, "InstanceState",
                {{"ID", 6}, {"Attributes", 69}, {"Ephemeral", 70}, {"Meta", 71}, {"Tainted", 1}}),
      MapDef(69, 6, 6),
      RecordDef(70, "EphemeralState", {{"ConnInfo", 69}, {"Type", 6}}),
      MapDef(71, 6, 8),
      RecordDef(72, "ResourceConfig", {{"ComputedKeys", 67}, {"Raw", 71}, {"Config", 71}}),
      Msg(Concat({I(65),         {0x01},  // Info
                  {0x01},        Str("mireval_instance.a"),
                  {0x01, 0x01},  Str("root"),
                  {0x01},        Str("mireval_instance"),
                  {0x01, 0x0B},  {0x00},
                  {0x02},  // Config (State absent)
                  {0x01, 0x01},  Str("name"),
                  {0x01, 0x01},  Str("name"),
                  Str("string"), {0x0C, 0x05, 0x00, 0x03, 'a', 'b', 'c'},
                  {0x01, 0x00},  // Config present and empty
                  {0x00},        {0x00}})),
  });
  ResourceProviderDiffArgs args;
  ASSERT_OK(DecodeBytes(stream, &args));
  ASSERT_NE(args.Info, nullptr);
  EXPECT_EQ(args.Info->Id, "mireval_instance.a");
  EXPECT_EQ(args.Info->ModulePath, std::vector<std::string>{"root"});
  EXPECT_EQ(args.Info->Type, "mireval_instance");
  EXPECT_EQ(args.State, nullptr);
  ASSERT_NE(args.Config, nullptr);
  EXPECT_EQ(args.Config->ComputedKeys, std::vector<std::string>{"name"});
  ASSERT_TRUE(args.Config->Raw.has_value());
  EXPECT_TRUE(args.Config->Raw->at("name") == Value::String("abc"));
  ASSERT_TRUE(args.Config->Config.has_value());
  EXPECT_TRUE(args.Config->Config->empty());
}

// Map entries that repeat a key: the later one wins.
TEST(CompatibilityTest, RepeatedMapKeysOverwrite) {
  Bytes stream =
      Concat({MapDef(64, 6, 6),
              Msg(Concat({I(64), {0x00, 0x02}, Str("k"), Str("1"), Str("k"), Str("2")}))});
  std::optional<std::map<std::string, std::string>> m;
  ASSERT_OK(DecodeBytes(stream, &m));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->size(), 1u);
  EXPECT_EQ(m->at("k"), "2");
}

// Every host record with realistic contents survives a round trip.
TEST(CompatibilityTest, HostRecordsRoundTrip) {
  framework::ResourceConfig config;
  config.ComputedKeys = {"external_ip_address"};
  config.Raw = std::map<std::string, Value>{
      {"name", Value::String("${var.name}")},
      {"count", Value::Int(3)},
      {"port", Value::Int(8080, ValueKind::kInt32)},
      {"size", Value::Uint(7, ValueKind::kUint16)},
      {"ratio", Value::Float(0.75)},
      {"enabled", Value::Bool(true)},
      {"tags", Value::List({Value::String("a"), Value::String(std::string(kUnknownValue))})},
      {"disks", Value::Maps({{{"size", Value::Int(10)}}, {{"size", Value::Int(20)}}})},
      {"labels", Value::Map({{"env", Value::String("prod")},
                             {"nested", Value::Map({{"x", Value::Bool(false)}})}})},
  };
  config.Config = config.Raw;
  framework::ResourceConfig config_back;
  ASSERT_OK(RoundTrip(config, &config_back));
  EXPECT_TRUE(config.Equal(&config_back));

  framework::InstanceState state;
  state.ID = "i-123";
  state.Attributes = std::map<std::string, std::string>{{"id", "i-123"}, {"name", "web"}};
  state.Ephemeral.ConnInfo = std::map<std::string, std::string>{{"host", "10.0.0.1"}};
  state.Ephemeral.Type = "mireval_instance";
  state.Meta = std::map<std::string, Value>{{"schema_version", Value::String("1")}};
  state.Tainted = true;
  framework::InstanceState state_back;
  ASSERT_OK(RoundTrip(state, &state_back));
  EXPECT_TRUE(state.Equal(&state_back));
  EXPECT_TRUE(state.Ephemeral == state_back.Ephemeral);

  framework::InstanceDiff diff;
  diff.Attributes.emplace();
  auto attr = std::make_shared<framework::ResourceAttrDiff>();
  attr->Old = "a";
  attr->New = "b";
  attr->RequiresNew = true;
  attr->Sensitive = true;
  attr->Type = 2;
  (*diff.Attributes)["name"] = attr;
  auto computed = std::make_shared<framework::ResourceAttrDiff>();
  computed->NewComputed = true;
  (*diff.Attributes)["external_ip_address"] = computed;
  diff.DestroyTainted = true;
  diff.Meta = std::map<std::string, Value>{{"k", Value::Int(1)}};
  framework::InstanceDiff diff_back;
  ASSERT_OK(RoundTrip(diff, &diff_back));
  EXPECT_TRUE(diff.Equal(&diff_back));
  EXPECT_EQ(diff_back.GetAttribute("name")->Type, 2);

  std::vector<framework::DataSource> none, none_back;
  ASSERT_OK(RoundTrip(none, &none_back));
  EXPECT_TRUE(none_back.empty());
}

}  // namespace
}  // namespace mireval::rpc::testing
