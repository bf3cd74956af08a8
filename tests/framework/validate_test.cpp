/*
 * Checks what users are told when a configuration block does not fit the declarations, and how
 * missing provider values are asked for. Table rows start from a complete block, Apply edits it,
 * NewKnownBlock turns it into a ResourceConfig, and the provider returns errors and warnings in
 * separate lists. Attributes are visited in no fixed order during validation, so those lists are
 * sorted before comparison, whereas questions have a fixed order that is compared directly. Input
 * takes over the config and gives it back with the answers filled in.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "framework/schema.h"
#include "instance_fixture.h"
#include "support/status_matchers.h"

namespace mireval::framework {
namespace {

using testing::FakeOps;
using testing::InstanceConfig;
using testing::InstanceProvider;
using testing::NewKnownBlock;
using testing::ProviderConfig;

// Unknown is an ordinary string value with a reserved text, so it can stand in any field,
// including an integer one or an element of a list.
const Value kUnknown = Value::String(std::string(kUnknownValue));

// Error texts, sorted: attributes are visited in no fixed order.
std::vector<std::string> Errors(const ValidationResult& r) {
  std::vector<std::string> out;
  for (const Status& e : r.errors) {
    // An ok status in the error list would be a fault in itself. EXPECT is needed because ASSERT
    // cannot be used in a function that returns a value.
    EXPECT_FALSE(e.ok());
    out.push_back(e.message());
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Case {
  const char* name;
  ValueMap changes;  // applied over the valid block; a none value removes the key
  std::vector<std::string> errors;
};

// Works on its own copy of the base block. Changing "timeout" to Value() leaves four of the five
// provider keys, while a key the base lacks is added, which is how undeclared keys get in.
ValueMap Apply(ValueMap base, const ValueMap& changes) {
  for (const auto& [k, v] : changes) {
    if (v.is_none()) {
      base.erase(k);
    } else {
      base[k] = v;
    }
  }
  return base;
}

TEST(ValidateTest, ProviderBlockMessages) {
  // Integer text takes its base from the prefix: "0x1e" is 30 and "010" is 8, but "08" fails
  // because 8 is not an octal digit. 9223372036854775808 is 2^63, one more than a signed 64-bit
  // integer holds, so it is out of range as text yet accepted as a float. The large float rows
  // matter because a plain cast of such a value to that integer type is undefined in C++. A list
  // is refused for its shape even when an element is unknown.
  const std::vector<Case> cases = {
      {"all five set", {}, {}},
      {"username missing", {{"username", Value()}}, {"\"username\": required field is not set"}},
      {"two missing",
       {{"timeout", Value()}, {"endpoint", Value()}},
       {"\"endpoint\": required field is not set", "\"timeout\": required field is not set"}},
      {"empty text is present", {{"password", Value::String("")}}, {}},
      {"hexadecimal", {{"timeout", Value::String("0x1e")}}, {}},
      {"octal", {{"timeout", Value::String("010")}}, {}},
      {"bad octal",
       {{"timeout", Value::String("08")}},
       {"timeout: cannot parse '' as int: ParseInt: parsing \"08\": invalid syntax"}},
      {"fraction text",
       {{"max_retries", Value::String("1.5")}},
       {"max_retries: cannot parse '' as int: ParseInt: parsing \"1.5\": invalid syntax"}},
      {"letters",
       {{"timeout", Value::String("abc")}},
       {"timeout: cannot parse '' as int: ParseInt: parsing \"abc\": invalid syntax"}},
      {"empty integer text",
       {{"timeout", Value::String("")}},
       {"timeout: cannot parse '' as int: ParseInt: parsing \"\": invalid syntax"}},
      {"out of range",
       {{"timeout", Value::String("9223372036854775808")}},
       {"timeout: cannot parse '' as int: ParseInt: parsing \"9223372036854775808\": value out "
        "of range"}},
      {"float truncated for the check", {{"timeout", Value::Float(2.5)}}, {}},
      {"float above the int range", {{"timeout", Value::Float(1e20)}}, {}},
      {"float below the int range", {{"timeout", Value::Float(-1e20)}}, {}},
      {"float of 2^63", {{"timeout", Value::Float(9223372036854775808.0)}}, {}},
      {"float just above the int range", {{"timeout", Value::Float(9.3e18)}}, {}},
      {"float of 1e19", {{"max_retries", Value::Float(1e19)}}, {}},
      {"float infinity", {{"timeout", Value::Float(INFINITY)}}, {}},
      {"not yet known", {{"timeout", kUnknown}}, {}},
      {"list, even partly unknown",
       {{"timeout", Value::List({Value::Int(1), kUnknown})}},
       {"timeout must be a single value, not a list"}},
      {"map",
       {{"username", Value::Map({{"a", Value::String("b")}})}},
       {"username must be a single value, not a map"}},
      {"undeclared key", {{"region", Value::String("x")}}, {": invalid or unknown key: region"}},
  };
  // Declared before the provider that is given its address, and therefore destroyed after it.
  FakeOps ops;
  std::unique_ptr<Provider> p = InstanceProvider(&ops);
  for (const Case& c : cases) {
    // Names the row in any failure below, including one raised inside Errors.
    SCOPED_TRACE(c.name);
    std::unique_ptr<ResourceConfig> block = NewKnownBlock(Apply(ProviderConfig(), c.changes));
    ValidationResult r = p->Validate(block.get());
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(Errors(r), c.errors);
  }
  // A null block is treated as an empty one: the five required fields are each reported missing.
  EXPECT_EQ(Errors(p->Validate(nullptr)).size(), 5u);
}

TEST(ValidateTest, ResourceBlockMessages) {
  // Problems are collected rather than ending at the first, so the second row yields both the
  // address that cannot be set and the missing name. Scalars are converted, which lets 8080 and
  // true pass for text attributes, but a list is not.
  const std::vector<Case> cases = {
      {"all nine set", {}, {}},
      {"name missing, address set",
       {{"name", Value()}, {"external_ip_address", Value::String("1.2.3.4")}},
       {"\"external_ip_address\": this field cannot be set",
        "\"name\": required field is not set"}},
      {"empty name accepted", {{"name", Value::String("")}}, {}},
      {"number and boolean for texts",
       {{"opened_port", Value::Int(8080)}, {"isolated", Value::Bool(true)}},
       {}},
      {"timeouts block never reported",
       {{"timeouts", Value::Maps({{{"create", Value::String("10m")}}})}},
       {}},
      {"undeclared key", {{"count_x", Value::Int(2)}}, {": invalid or unknown key: count_x"}},
      {"list",
       {{"region_id", Value::StringList({"a"})}},
       {"region_id must be a single value, not a list"}},
      {"unknown text", {{"region_id", kUnknown}}, {}},
  };
  FakeOps ops;
  std::unique_ptr<Provider> p = InstanceProvider(&ops);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ResourceConfig> block = NewKnownBlock(Apply(InstanceConfig(), c.changes));
    ValidationResult r = p->ValidateResource(testing::kType, block.get());
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(Errors(r), c.errors);
  }
}

TEST(ValidateTest, UndeclaredTypesAndDefinitionFaults) {
  FakeOps ops;
  std::unique_ptr<Provider> p = InstanceProvider(&ops);
  // The block itself is valid, so the single error in each check below comes from looking up the
  // type. The same type name is known as a resource and unknown as a data source, since the two
  // are declared separately.
  std::unique_ptr<ResourceConfig> block = NewKnownBlock(InstanceConfig());
  EXPECT_EQ(Errors(p->ValidateResource("mireval_other", block.get())),
            std::vector<std::string>{"Provider doesn't support resource: mireval_other"});
  EXPECT_EQ(Errors(p->ValidateDataSource(testing::kType, block.get())),
            std::vector<std::string>{"Provider doesn't support data source: mireval_instance"});

  // A faulty declaration hides every configuration problem.
  p->Schema["version"] = {.Type = TypeString, .Optional = true};
  // On its own a null block would give five missing-field errors. Getting one error shows that the
  // declarations are checked first and that a fault there ends validation.
  ValidationResult r = p->Validate(nullptr);
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(Errors(r), std::vector<std::string>{
                           "Internal validation of the provider failed! This is always a bug\n"
                           "with the provider itself, and not a user issue. Please report\n"
                           "this bug:\n\nversion is a reserved field name for a provider"});
}

TEST(ValidateTest, DeclarationDrivenMessages) {
  Resource r;
  // Errors and warnings are independent: setting "b" makes "a" fail, with the value of "b" quoted
  // as (1), while "b" itself only draws its deprecation warning. Neither "d" nor "e" is in the
  // block, so both go through their DefaultFunc.
  r.Schema = {
      {"a", {.Type = TypeString, .Optional = true, .ConflictsWith = {"b"}}},
      {"b", {.Type = TypeInt, .Optional = true, .Deprecated = "use c"}},
      {"gone", {.Type = TypeString, .Optional = true, .Removed = "dropped in 2"}},
      {"d",
       {.Type = TypeString,
        .Required = true,
        .DefaultFunc = [] { return Result<Value>(Status::Error("no env")); }}},
      // A produced default counts as present and is validated like a value.
      {"e",
       {.Type = TypeInt,
        .Required = true,
        .DefaultFunc = [] { return Result<Value>(Value::String("abc")); }}},
      {"checked",
       {.Type = TypeInt,
        .Optional = true,
        .ValidateFunc =
            [](const Value& v, const std::string& key) {
              ValidationResult out;
              // The function gets the converted value, not the text: "0x10" arrives as 16, which
              // exceeds 5, so this one call returns both an error and a warning.
              if (v.AsInt() > 5) out.errors.push_back(Status::Error(key + " too big"));
              out.warnings.push_back("checked " + std::to_string(v.AsInt()));
              return out;
            }}},
  };
  r.deprecationMessage = "type is deprecated";
  std::unique_ptr<ResourceConfig> block = NewKnownBlock({{"a", Value::String("x")},
                                                         {"b", Value::Int(1)},
                                                         {"gone", Value::String("y")},
                                                         {"checked", Value::String("0x10")}});
  ValidationResult got = r.Validate(block.get());
  EXPECT_EQ(Errors(got),
            (std::vector<std::string>{
                "\"a\": conflicts with b (1)", "\"d\", error loading default: no env",
                "\"gone\": [REMOVED] dropped in 2", "checked too big",
                "e: cannot parse '' as int: ParseInt: parsing \"abc\": invalid syntax"}));
  ASSERT_EQ(got.warnings.size(), 3u);
  EXPECT_EQ(got.warnings.back(), "type is deprecated");  // after all others
  // Only the type's own warning has a fixed place, so it is split off before the rest are sorted.
  std::vector<std::string> first(got.warnings.begin(), got.warnings.end() - 1);
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{"\"b\": [DEPRECATED] use c", "checked 16"}));
}

// Answers from a script; records the questions.
class ScriptedInput : public UIInput {
 public:
  Result<std::string> Input(const InputOpts& opts) override {
    // Recorded before the failure test, so a question that fails still counts as asked.
    asked.push_back(opts);
    if (opts.Id == fail_on) return Status::Error("closed");
    // Carrying the Id in the answer exposes a reply stored under the wrong key.
    return "answer-" + opts.Id;
  }
  std::vector<InputOpts> asked;
  std::string fail_on;
};

std::vector<std::string> Ids(const std::vector<InputOpts>& asked) {
  std::vector<std::string> out;
  for (const InputOpts& o : asked) out.push_back(o.Id);
  return out;
}

TEST(InputTest, AsksForMissingTextsInByteOrder) {
  FakeOps ops;
  std::unique_ptr<Provider> p = InstanceProvider(&ops);
  // The integers timeout and max_retries are missing in these rows too, but are not asked for. An
  // empty password counts as present and raises no question.
  struct {
    ValueMap raw;
    std::vector<std::string> asked;
  } cases[] = {
      {{}, {"endpoint", "password", "username"}},
      {{{"endpoint", Value::String("e")}}, {"password", "username"}},
      {{{"endpoint", Value::String("e")},
        {"password", Value::String("")},
        {"username", Value::String("u")}},
       {}},
  };
  for (auto& c : cases) {
    ScriptedInput input;
    // Ownership of the config passes to Input and returns inside the result, so the result must be
    // checked before it is dereferenced.
    Result<std::unique_ptr<ResourceConfig>> r = p->Input(&input, NewKnownBlock(c.raw));
    ASSERT_OK(r);
    EXPECT_EQ(Ids(input.asked), c.asked);
    for (const std::string& k : c.asked) {
      EXPECT_EQ((*r)->Config->at(k), Value::String("answer-" + k));
      EXPECT_EQ((*r)->Raw->count(k), 0u);  // answers are not written as raw values
    }
  }
}

TEST(InputTest, AsksOnlyForRequiredTextsWithoutADefault) {
  Provider p;
  // The names run in byte order, and those before "g_text" each drop out for a reason: optional,
  // deprecated, having a default, or not being text.
  p.Schema = {
      {"a_optional", {.Type = TypeString, .Optional = true}},
      {"b_deprecated", {.Type = TypeString, .Required = true, .Deprecated = "gone"}},
      {"c_defaulted",
       {.Type = TypeString,
        .Required = true,
        .DefaultFunc = [] { return Result<Value>(Value::String("d")); }}},
      {"d_int", {.Type = TypeInt, .Required = true}},
      {"e_bool", {.Type = TypeBool, .Required = true}},
      {"f_float", {.Type = TypeFloat, .Required = true}},
      {"g_text", {.Type = TypeString, .Required = true}},
  };
  // Raw present, interpolated values absent: the answers create them.
  auto config = std::make_unique<ResourceConfig>();
  config->Raw = ValueMap{{"x", Value::String("y")}};
  ScriptedInput input;
  Result<std::unique_ptr<ResourceConfig>> r = p.Input(&input, std::move(config));
  ASSERT_OK(r);
  EXPECT_EQ(Ids(input.asked), std::vector<std::string>{"g_text"});
  // Holds nothing but the answer: neither the default "d" of c_defaulted nor the raw "x" is copied
  // in.
  EXPECT_EQ((*r)->Config, (ValueMap{{"g_text", Value::String("answer-g_text")}}));
  EXPECT_EQ((*r)->Raw, (ValueMap{{"x", Value::String("y")}}));
}

TEST(InputTest, QuestionsCarryDescriptionsAndErrorsStop) {
  FakeOps ops;
  std::unique_ptr<Provider> p = InstanceProvider(&ops);
  // Only a suggestion shown with the question. Unlike Default or DefaultFunc, it does not stop the
  // question from being asked.
  p->Schema["endpoint"].InputDefault = "https://default/";
  ScriptedInput input;
  // Questions go endpoint, password, username, so the first is answered, the second fails and the
  // third is never reached. The error is prefixed with the key that failed.
  input.fail_on = "password";
  Result<std::unique_ptr<ResourceConfig>> r = p->Input(&input, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "password: closed");
  ASSERT_EQ(input.asked.size(), 2u);  // username is never asked
  EXPECT_EQ(input.asked[0].Query, "endpoint");
  EXPECT_EQ(input.asked[0].Description, "the URL");
  EXPECT_EQ(input.asked[0].Default, "https://default/");

  // A failing default ends the completion with its text.
  p->Schema["endpoint"].DefaultFunc = [] { return Result<Value>(Status::Error("no env")); };
  ScriptedInput quiet;
  // endpoint comes first and its default is evaluated before it would be asked, so the failure
  // arrives with no question put. The InputDefault still set on it does not step in.
  r = p->Input(&quiet, std::make_unique<ResourceConfig>());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "endpoint: error loading default: no env");
  EXPECT_TRUE(quiet.asked.empty());
}

}  // namespace
}  // namespace mireval::framework
