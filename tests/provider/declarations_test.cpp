#include <gtest/gtest.h>

#include <set>
#include <string>

#include "framework/schema.h"
#include "provider/provider.h"
#include "support/status_matchers.h"

namespace mireval::provider {
namespace {

using framework::Schema;
using framework::TypeInt;
using framework::TypeString;
using framework::ValueType;

// Every flag and function of `s` other than Type, Required, Computed and
// Description keeps its zero value.
void ExpectOnlyTypeFlagsAndDescription(const std::string& key, const Schema& s) {
  SCOPED_TRACE(key);
  EXPECT_FALSE(s.Optional);
  EXPECT_FALSE(s.ForceNew);
  EXPECT_FALSE(s.Sensitive);
  EXPECT_TRUE(s.Default.is_none());
  EXPECT_FALSE(s.DefaultFunc);
  EXPECT_EQ(s.InputDefault, "");
  EXPECT_FALSE(s.StateFunc);
  EXPECT_FALSE(s.ValidateFunc);
  EXPECT_FALSE(s.DiffSuppressFunc);
  EXPECT_TRUE(s.ConflictsWith.empty());
  EXPECT_TRUE(s.ComputedWhen.empty());
  EXPECT_EQ(s.Deprecated, "");
  EXPECT_EQ(s.Removed, "");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(s.Elem));
}

TEST(DeclarationsTest, ProviderAttributesAreFiveRequiredWithTheirDescriptions) {
  struct Row {
    const char* key;
    ValueType type;
    const char* description;
  };
  const Row rows[] = {
      {"username", TypeString, "username used to authenticate with the service provider"},
      {"password", TypeString, "password used to authenticate with the service provider"},
      {"endpoint", TypeString, "The URL to the API"},
      {"timeout", TypeInt, "Max. wait time we should wait for a successful connection to the API"},
      {"max_retries", TypeInt, "The max. amount of times we will retry to connect to the API"},
  };
  auto p = Provider();
  ASSERT_EQ(p->Schema.size(), std::size(rows));
  for (const Row& row : rows) {
    auto it = p->Schema.find(row.key);
    ASSERT_NE(it, p->Schema.end()) << row.key;
    EXPECT_EQ(it->second.Type, row.type) << row.key;
    EXPECT_TRUE(it->second.Required) << row.key;
    EXPECT_FALSE(it->second.Computed) << row.key;
    EXPECT_EQ(it->second.Description, row.description);
    ExpectOnlyTypeFlagsAndDescription(row.key, it->second);
  }
  EXPECT_TRUE(p->ConfigureFunc);
  EXPECT_FALSE(p->MetaReset);
  EXPECT_TRUE(p->DataSourcesMap.empty());
}

TEST(DeclarationsTest, InstanceHasNineRequiredAndTwoComputedTexts) {
  const std::set<std::string> required = {"software_id",      "resource_id", "region_id",
                                          "instance_type_id", "isolated",    "key_pair_id",
                                          "disable_autostop", "opened_port", "name"};
  const std::set<std::string> computed = {"external_ip_address", "internal_ip_address"};
  auto p = Provider();
  ASSERT_EQ(p->ResourcesMap.size(), 1u);
  auto it = p->ResourcesMap.find("mireval_instance");
  ASSERT_NE(it, p->ResourcesMap.end());
  const framework::Resource& r = it->second;
  EXPECT_EQ(r.SchemaVersion, 1);
  EXPECT_TRUE(r.Create && r.Read && r.Update && r.Delete);
  EXPECT_FALSE(r.Exists);
  EXPECT_FALSE(r.MigrateState);
  EXPECT_FALSE(r.Importer.has_value());
  EXPECT_FALSE(r.Timeouts.has_value());
  EXPECT_EQ(r.deprecationMessage, "");
  ASSERT_EQ(r.Schema.size(), required.size() + computed.size());
  for (const auto& [key, s] : r.Schema) {
    EXPECT_EQ(s.Type, TypeString) << key;
    EXPECT_EQ(s.Required, required.count(key) == 1) << key;
    EXPECT_EQ(s.Computed, computed.count(key) == 1) << key;
    EXPECT_EQ(s.Description, "") << key;
    ExpectOnlyTypeFlagsAndDescription(key, s);
  }
}

TEST(DeclarationsTest, PassTheDefinitionChecks) {
  auto p = Provider();
  Status s = framework::InternalValidateProvider(p.get());
  EXPECT_OK(s);
}

TEST(DeclarationsTest, EveryCallBuildsAnIndependentProvider) {
  auto a = Provider();
  auto b = Provider();
  ASSERT_NE(a.get(), b.get());
  a->SetMeta(std::make_shared<int>(7));
  EXPECT_NE(a->Meta(), nullptr);
  EXPECT_EQ(b->Meta(), nullptr);
}

}  // namespace
}  // namespace mireval::provider
