// Host input of unexpected shapes and kinds: every operation answers with a
// value (a message, an error, or a state) and never ends the process.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/schema.h"
#include "framework/timeouts.h"
#include "instance_fixture.h"
#include "support/status_matchers.h"

namespace mireval::framework {
namespace {

using testing::FakeOps;
using testing::InstanceConfig;
using testing::InstanceProvider;
using testing::NewKnownBlock;
using testing::ProviderConfig;

const InstanceInfo kInfo{.Id = "a", .ModulePath = {"root"}, .Type = testing::kType};

Value Nested(int depth) {
  Value v = Value::String(std::string(kUnknownValue));
  for (int i = 0; i < depth; ++i) v = (i % 2) ? Value::List({v}) : Value::Map({{"k", v}});
  return v;
}

// Values of every shape the value encoding can deliver.
std::vector<std::pair<const char*, Value>> OddValues() {
  return {
      {"none", Value()},
      {"huge unsigned", Value::Uint(std::numeric_limits<uint64_t>::max(), ValueKind::kUint64)},
      {"most negative", Value::Int(std::numeric_limits<int64_t>::min(), ValueKind::kInt64)},
      {"nan", Value::Float(std::nan(""))},
      {"infinity", Value::Float(INFINITY, ValueKind::kFloat32)},
      {"huge float", Value::Float(1.7976931348623157e308)},
      {"complex", Value::MakeComplex({1, 2})},
      {"bytes", Value::Bytes(std::string("\0\xff", 2))},
      {"int list", Value::IntList({1, 2}, ValueKind::kInt8List)},
      {"map list", Value::Maps({{{"a", Value()}}})},
      {"string map", Value::Strings({{std::string(kUnknownValue), "v"}})},
      {"deep nesting", Nested(98)},
      {"long text", Value::String(std::string(1 << 16, '9'))},
  };
}

// Each odd value under a text attribute and under an integer attribute of
// the provider, and under a text attribute of the resource.
TEST(OddInputTest, ValuesOfUnexpectedKinds) {
  FakeOps ops;
  std::unique_ptr<Provider> p = InstanceProvider(&ops);
  for (const auto& [name, v] : OddValues()) {
    SCOPED_TRACE(name);
    for (const char* key : {"username", "timeout"}) {
      ValueMap config = ProviderConfig();
      config[key] = v;
      std::unique_ptr<ResourceConfig> block = NewKnownBlock(config);
      ValidationResult r = p->Validate(block.get());
      for (const Status& e : r.errors) EXPECT_FALSE(e.message().empty());
      Status configured = p->Configure(block.get());
      // A value that does not read as the attribute's type fails planning
      // with its reading error instead of configuring wrongly.
      if (!configured.ok()) {
        EXPECT_FALSE(configured.message().empty());
      }
    }
    ValueMap config = InstanceConfig();
    config["name"] = v;
    config["timeouts"] = v;
    std::unique_ptr<ResourceConfig> block = NewKnownBlock(config);
    (void)p->ValidateResource(testing::kType, block.get());
    DiffOutcome planned = p->Diff(&kInfo, nullptr, block.get());
    EXPECT_TRUE(planned.diff != nullptr || !planned.error.ok());
    if (planned.diff != nullptr) {
      StateOutcome applied = p->Apply(&kInfo, nullptr, planned.diff.get());
      ASSERT_NE(applied.state, nullptr);
      EXPECT_EQ(applied.state->Attributes->at("id"), "i-100");
    }
  }
}

TEST(OddInputTest, ListsAndMapsWhereTextsBelong) {
  FakeOps ops;
  std::unique_ptr<Provider> p = InstanceProvider(&ops);
  for (const auto& [name, v] : OddValues()) {
    SCOPED_TRACE(name);
    ValueMap config = ProviderConfig();
    config["endpoint"] = v;
    ValidationResult r = p->Validate(NewKnownBlock(config).get());
    const bool collection = v.kind() == ValueKind::kMap || v.kind() == ValueKind::kStringMap ||
                            ListElements(v).has_value();
    if (collection) {
      EXPECT_EQ(r.errors.size(), 1u);
    }
  }
}

// Records with absent maps, null entries and odd bookkeeping.
TEST(OddInputTest, RecordsWithAbsentOrOddParts) {
  FakeOps ops;
  std::unique_ptr<Provider> p = InstanceProvider(&ops);
  ResourceConfig bare;  // Raw and Config absent
  EXPECT_EQ(p->Validate(&bare).errors.size(), 5u);
  EXPECT_EQ(p->ValidateResource(testing::kType, &bare).errors.size(), 9u);
  EXPECT_OK(p->Configure(&bare));

  InstanceState state;
  state.ID = "i-1";  // Attributes and Meta absent
  DiffOutcome planned = p->Diff(&kInfo, &state, NewKnownBlock(InstanceConfig()).get());
  ASSERT_OK(planned.error);
  ASSERT_NE(planned.diff, nullptr);
  EXPECT_EQ(planned.diff->GetAttributesLen(), 9u);

  InstanceDiff diff;  // null attribute entries and an odd time-limit record
  diff.Attributes.emplace();
  (*diff.Attributes)["name"] = nullptr;
  diff.Meta = ValueMap{{kTimeoutsMetaKey, Nested(20)}, {"schema_version", Value::Int(1)}};
  state.Meta = ValueMap{{"schema_version", Value::Uint(UINT64_MAX)},
                        {kTimeoutsMetaKey, Value::Map({{"read", Value::Float(1e300)}})}};
  StateOutcome applied = p->Apply(&kInfo, &state, &diff);
  EXPECT_OK(applied.error);
  ASSERT_NE(applied.state, nullptr);
  EXPECT_EQ(applied.state->Meta, (ValueMap{{"schema_version", Value::String("1")}}));
  StateOutcome refreshed = p->Refresh(&kInfo, &state);
  ASSERT_NE(refreshed.state, nullptr);
  EXPECT_EQ(*refreshed.state->Attributes,
            (std::map<std::string, std::string>{{"external_ip_address", "198.51.100.7"},
                                                {"internal_ip_address", "10.0.0.7"},
                                                {"id", "i-1"}}));
  EXPECT_EQ(p->Refresh(nullptr, nullptr).error.message(), "unknown resource type: ");
  EXPECT_EQ(p->Diff(nullptr, nullptr, nullptr).error.message(), "unknown resource type: ");
  EXPECT_EQ(p->ValidateResource(testing::kType, nullptr).errors.size(), 9u);
}

}  // namespace
}  // namespace mireval::framework
