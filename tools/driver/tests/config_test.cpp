/*
 * Feeds configuration text to ParseConfiguration() and checks the blocks, values and errors that
 * come back. Variables enter through a VariableSources built by the test, so the results do not
 * depend on the environment of the process. Blocks carry both the text as written (raw) and the
 * resolved values (config). Malformed input is matched by a part of the message, so its wording
 * around that part may change.
 */
#include "driver/config.h"
#include "support/status_matchers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mireval::driver {
namespace {

// Sources with just the given variables: the environment lookup answers nullopt for any name, so a
// variable set in the shell running the test cannot change a result.
VariableSources NoEnvironment(std::map<std::string, std::string> given = {}) {
  VariableSources vars;
  vars.given = std::move(given);
  vars.environment = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  return vars;
}

constexpr char kExample[] = R"({
  "variable": { "endpoint": { "default": "https://127.0.0.1:1/" } },
  "provider": { "mireval": {
      "username": "demo", "password": "secret", "endpoint": "${var.endpoint}",
      "timeout": 30, "max_retries": "3" } },
  "resource": { "mireval_instance": {
      "web": { "name": "web-1", "isolated": true, "opened_port": 8080 },
      "db":  { "name": "" } } }
})";

TEST(ConfigTest, ParsesBlocksKeepingRawReferencesAndKinds) {
  Result<Configuration> config = ParseConfiguration(kExample, NoEnvironment());
  ASSERT_OK(config);
  ASSERT_TRUE(config->provider.has_value());
  const Block& provider = *config->provider;
  EXPECT_EQ(provider.Address(), "provider.mireval");
  // raw keeps the reference as written, while config holds its replacement, here the variable's
  // default.
  EXPECT_EQ(provider.raw.at("endpoint"), Value::String("${var.endpoint}"));
  EXPECT_EQ(provider.config.at("endpoint"), Value::String("https://127.0.0.1:1/"));
  EXPECT_EQ(provider.config.at("timeout").kind(), ValueKind::kInt);
  EXPECT_EQ(provider.config.at("timeout").AsInt(), 30);
  // A quoted number stays a string: 30 becomes an int, "3" does not.
  EXPECT_EQ(provider.config.at("max_retries"), Value::String("3"));

  ASSERT_EQ(config->resources.size(), 2u);
  EXPECT_EQ(config->resources[0].Address(), "mireval_instance.db");  // ordered by address
  EXPECT_EQ(config->resources[1].Address(), "mireval_instance.web");
  EXPECT_EQ(config->resources[0].config.at("name"), Value::String(""));
  EXPECT_EQ(config->resources[1].config.at("isolated"), Value::Bool(true));
  EXPECT_EQ(config->resources[1].config.at("opened_port"), Value::Int(8080));
}

TEST(ConfigTest, EmptyObjectHasNoBlocks) {
  Result<Configuration> config = ParseConfiguration("{}", NoEnvironment());
  ASSERT_OK(config);
  EXPECT_FALSE(config->provider.has_value());
  EXPECT_TRUE(config->resources.empty());
}

TEST(ConfigTest, VariablePrecedenceGivenThenEnvironmentThenDefault) {
  // The variable n has no default, so each case must supply it from one of the two other sources
  // or parsing would fail. An environment variable is looked up under TF_VAR_ plus the name.
  const std::string text = R"({"variable": {"v": {"default": "from-default"}},
      "provider": {"mireval": {"endpoint": "a-${var.v}-b", "n": "${var.n}"}}})";
  struct Case {
    std::map<std::string, std::string> given;
    std::map<std::string, std::string> env;
    std::string want_endpoint;
  } cases[] = {
      {{{"v", "given"}, {"n", "1"}}, {{"TF_VAR_v", "env"}}, "a-given-b"},
      {{{"n", "1"}}, {{"TF_VAR_v", "env"}}, "a-env-b"},
      {{}, {{"TF_VAR_n", "1"}}, "a-from-default-b"},
  };
  // The first case offers all three sources for v and "given" wins; the second drops the given
  // value, so TF_VAR_v yields "a-env-b"; the third leaves the default.
  for (const Case& c : cases) {
    VariableSources vars;
    vars.given = c.given;
    vars.environment = [&c](const std::string& name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    Result<Configuration> config = ParseConfiguration(text, vars);
    ASSERT_OK(config);
    EXPECT_EQ(config->provider->config.at("endpoint"), Value::String(c.want_endpoint));
  }
}

TEST(ConfigTest, ResolvesInsideListsAndMapsAndKeepsEscapes) {
  Result<Configuration> config = ParseConfiguration(
      R"({"resource": {"t": {"x": {"l": ["${var.a}", {"k": "$${var.a} ${var.a}$"}]}}}})",
      NoEnvironment({{"a", "A"}}));
  ASSERT_OK(config);
  const ValueList& list = config->resources[0].config.at("l").AsList();
  EXPECT_EQ(list[0], Value::String("A"));
  // "$${" is an escape for a literal "${", and a '$' with no brace after it stays: "$${var.a}
  // ${var.a}$" with a = "A" gives "${var.a} A$".
  EXPECT_EQ(list[1].AsMap().at("k"), Value::String("${var.a} A$"));
}

TEST(ConfigTest, RejectsMalformedFilesNamingThePlace) {
  struct Case {
    const char* text;
    const char* want;  // part of the error text
  } cases[] = {
      {"{", "not valid JSON"},
      {"[]", "must be a JSON object"},
      {R"({"resources": {}})", "unknown section \"resources\""},
      {R"({"provider": []})", "provider: expected a JSON object"},
      {R"({"provider": {"other": {}}})", "provider \"other\""},
      {R"({"provider": {"mireval": 3}})", "provider.mireval: expected a JSON object"},
      {R"({"resource": {"t": {"x": "y"}}})", "t.x: expected a JSON object"},
      {R"({"resource": {"t": {"x": {"a": "${var.missing}"}}}})", "t.x.a: no value for variable"},
      {R"({"resource": {"t": {"x": {"a": ["${t.y.id}"]}}}})",
       "t.x.a.0: unsupported reference \"${t.y.id}\""},
      {R"({"resource": {"t": {"x": {"a": "${var.a"}}}})", "unterminated"},
  };
  // The place is a dotted path in which a list index is one more step: t.x.a.0 is the first
  // element of attribute a.
  for (const Case& c : cases) {
    Result<Configuration> config = ParseConfiguration(c.text, NoEnvironment());
    ASSERT_FALSE(config.ok()) << c.text;
    EXPECT_NE(config.status().message().find(c.want), std::string::npos)
        << c.text << " gave: " << config.status().message();
  }
}

TEST(ConfigTest, LoadReportsAnUnreadableFile) {
  Result<Configuration> config = LoadConfiguration("/nonexistent/main.tf.json", NoEnvironment());
  ASSERT_FALSE(config.ok());
  EXPECT_NE(config.status().message().find("/nonexistent/main.tf.json"), std::string::npos);
}

}  // namespace
}  // namespace mireval::driver
