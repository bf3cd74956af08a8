// The answers of the "Plugin" service that do not depend on the cloud
// service: listings, the unknown-type and unsupported-call errors, stop,
// validation and planning without changes.
#include <functional>
#include <set>

#include "e2e/blocks.h"
#include "e2e/plugin_fixture.h"
#include "support/status_matchers.h"

namespace mireval::e2e {
namespace {

using host::ProviderClient;

// What a reply with a record and an error channel carried.
struct Answer {
  // Stays false, with no error, unless Summarise finds something in the reply.
  bool has_record = false;
  std::optional<std::string> error;
};

// A single record travels as a pointer and is present when it is not null; a list is present when
// it holds at least one element. The type of the field selects the overload, so Summarise works
// with replies of either shape.
template <typename T>
bool Present(const std::unique_ptr<T>& record) {
  return record != nullptr;
}
template <typename T>
bool Present(const std::vector<T>& records) {
  return !records.empty();
}

// Reduces replies of different types to one Answer so that a single table can hold them. The
// member pointer names the field that carries the record, for example
// &rpc::ResourceProviderApplyResponse::State. A call that failed as a call comes back as the
// Result's status, while an error the plug-in put in its reply lands in Answer::error, so the two
// are never mixed up.
template <typename Reply, typename Field>
Result<Answer> Summarise(Result<Reply> reply, Field Reply::*record) {
  if (!reply.ok()) return reply.status();
  Answer answer;
  answer.has_record = Present((*reply).*record);
  answer.error = ErrorText(reply->Error);
  return answer;
}

// Gives each test a freshly launched plug-in, so a Configure or Stop in one test cannot affect
// another.
class FixedAnswersTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    host_ = Launch();
    // A fatal failure in SetUp makes googletest skip the test body, so provider() is not reached
    // with a null host_.
    ASSERT_TRUE(host_);
  }
  ProviderClient& provider() { return host_->provider(); }

  std::unique_ptr<host::Host> host_;
};

TEST_F(FixedAnswersTest, ListingsNameTheOneResourceTypeAndNoDataSources) {
  Result<std::vector<framework::ResourceType>> resources = provider().Resources();
  ASSERT_OK(resources);
  // Fatal, because the next lines index element 0.
  ASSERT_EQ(resources->size(), 1u);
  EXPECT_EQ((*resources)[0].Name, "mireval_instance");
  EXPECT_FALSE((*resources)[0].Importable);

  Result<std::vector<framework::DataSource>> data_sources = provider().DataSources();
  ASSERT_OK(data_sources);
  EXPECT_TRUE(data_sources->empty());
}

// Sends well-formed arguments with names the provider does not declare, so that the name alone
// decides the answer. The first case differs: its type is declared, but import is not supported,
// which matches the Importable flag being false in the listing. The expected texts also show that
// resource types and data sources have separate messages.
TEST_F(FixedAnswersTest, CallsForUndeclaredNamesAnswerTheirErrorAndNoRecord) {
  framework::ResourceConfig block = KnownBlock(InstanceValues());
  framework::InstanceState state;
  state.ID = "i-1";
  state.Attributes = std::map<std::string, std::string>{{"id", "i-1"}};
  framework::InstanceDiff diff;
  diff.Attributes = framework::AttrDiffMap{};
  const framework::InstanceInfo instance = Info();
  const framework::InstanceInfo other = Info("mireval_other");
  const framework::InstanceInfo data = Info("mireval_lookup");

  // The lambdas capture the locals above by reference and run only in the loop below, so those
  // locals must outlive the table.
  struct Case {
    const char* call;
    std::function<Result<Answer>()> run;
    std::string error;
  } cases[] = {
      {"ImportState of the declared type",
       [&] {
         return Summarise(provider().ImportState(&instance, "i-1"),
                          &rpc::ResourceProviderImportStateResponse::State);
       },
       "resource mireval_instance doesn't support import"},
      {"ImportState",
       [&] {
         return Summarise(provider().ImportState(&other, "i-1"),
                          &rpc::ResourceProviderImportStateResponse::State);
       },
       "unknown resource type: mireval_other"},
      {"Apply",
       [&] {
         return Summarise(provider().Apply(&other, &state, &diff),
                          &rpc::ResourceProviderApplyResponse::State);
       },
       "unknown resource type: mireval_other"},
      {"Diff",
       [&] {
         return Summarise(provider().Diff(&other, nullptr, &block),
                          &rpc::ResourceProviderDiffResponse::Diff);
       },
       "unknown resource type: mireval_other"},
      {"Refresh",
       [&] {
         return Summarise(provider().Refresh(&other, &state),
                          &rpc::ResourceProviderRefreshResponse::State);
       },
       "unknown resource type: mireval_other"},
      {"ReadDataDiff",
       [&] {
         return Summarise(provider().ReadDataDiff(&data, &block),
                          &rpc::ResourceProviderReadDataDiffResponse::Diff);
       },
       "unknown data source: mireval_lookup"},
      {"ReadDataApply",
       [&] {
         return Summarise(provider().ReadDataApply(&data, &diff),
                          &rpc::ResourceProviderReadDataApplyResponse::State);
       },
       "unknown data source: mireval_lookup"},
      {"ReadDataApply without a diff",
       [&] {
         return Summarise(provider().ReadDataApply(&data, nullptr),
                          &rpc::ResourceProviderReadDataApplyResponse::State);
       },
       "unknown data source: mireval_lookup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    Result<Answer> answer = c.run();
    // The call itself has to succeed even though it reports an error; otherwise there would be no
    // Answer to look into.
    ASSERT_OK(answer);
    EXPECT_FALSE(answer->has_record);
    // An optional equals a plain string only when it is set and the texts match, so a reply
    // without an error fails here too.
    EXPECT_EQ(answer->error, c.error);
  }
}

// Validation replies carry lists of warnings and errors instead of one record and one error, so
// this table keeps the whole reply and does not go through Summarise. The last case asks for a
// data source under the name of the declared resource type: being known as a resource does not
// make it a data source.
TEST_F(FixedAnswersTest, ValidationOfUndeclaredNamesGivesOneErrorAndNoWarnings) {
  framework::ResourceConfig block = KnownBlock(InstanceValues());
  struct Case {
    const char* call;
    std::function<Result<rpc::ResourceProviderValidateResourceResponse>()> run;
    std::string error;
  } cases[] = {
      {"ValidateResource", [&] { return provider().ValidateResource("mireval_other", &block); },
       "Provider doesn't support resource: mireval_other"},
      {"ValidateDataSource",
       [&] { return provider().ValidateDataSource("mireval_lookup", &block); },
       "Provider doesn't support data source: mireval_lookup"},
      {"ValidateDataSource of the resource type's name",
       [&] { return provider().ValidateDataSource("mireval_instance", &block); },
       "Provider doesn't support data source: mireval_instance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    Result<rpc::ResourceProviderValidateResourceResponse> reply = c.run();
    ASSERT_OK(reply);
    EXPECT_TRUE(reply->Warnings.empty());
    // Exactly one error is required before Errors[0] is read.
    ASSERT_EQ(reply->Errors.size(), 1u);
    EXPECT_EQ(reply->Errors[0]->Message, c.error);
  }
}

// Checks first that a complete provider block yields no findings, then breaks a provider block and
// an instance block in two ways each. Two separate records must come back per block, which shows
// that validation goes on after the first finding and does not join the messages.
TEST_F(FixedAnswersTest, ValidationFindingsTravelOneRecordPerError) {
  framework::ResourceConfig valid_provider = KnownBlock(ProviderValues());
  Result<rpc::ResourceProviderValidateResponse> clean = provider().Validate(&valid_provider);
  ASSERT_OK(clean);
  EXPECT_TRUE(clean->Warnings.empty());
  EXPECT_TRUE(clean->Errors.empty());

  ValueMap provider_values = ProviderValues();
  // One fault of each kind: a required key that is absent, and a key that is present with text
  // that is not a number.
  provider_values.erase("username");
  provider_values["timeout"] = Value::String("abc");
  framework::ResourceConfig bad_provider = KnownBlock(provider_values);
  Result<rpc::ResourceProviderValidateResponse> findings = provider().Validate(&bad_provider);
  ASSERT_OK(findings);
  // A multiset ignores the order in which findings arrive but still counts them, so a message sent
  // twice fails the comparison.
  std::multiset<std::string> messages;
  for (const auto& e : findings->Errors) messages.insert(e->Message);
  EXPECT_EQ(messages, (std::multiset<std::string>{
                          "\"username\": required field is not set",
                          "timeout: cannot parse '' as int: ParseInt: parsing \"abc\": "
                          "invalid syntax"}));

  ValueMap instance_values = InstanceValues();
  // Again two faults of different kinds: a required field is removed, and a field that the
  // configuration may not set is given a value.
  instance_values.erase("name");
  instance_values["external_ip_address"] = Value::String("1.2.3.4");
  framework::ResourceConfig bad_instance = KnownBlock(instance_values);
  Result<rpc::ResourceProviderValidateResourceResponse> resource =
      provider().ValidateResource("mireval_instance", &bad_instance);
  ASSERT_OK(resource);
  // The set is reused, so the provider's messages must go before the instance's are collected.
  messages.clear();
  for (const auto& e : resource->Errors) messages.insert(e->Message);
  EXPECT_EQ(messages,
            (std::multiset<std::string>{"\"name\": required field is not set",
                                        "\"external_ip_address\": this field cannot be set"}));
  EXPECT_TRUE(resource->Warnings.empty());
}

TEST_F(FixedAnswersTest, StopAnswersEmptyBeforeAndAfterConfigureAndCallsGoOn) {
  // Two rounds, so that a Stop following another Stop is covered before Configure has run.
  for (int round = 0; round < 2; ++round) {
    Result<rpc::ResourceProviderStopResponse> stop = provider().Stop();
    ASSERT_OK(stop);
    EXPECT_FALSE(stop->Error);
  }
  Result<rpc::ResourceProviderConfigureResponse> configured =
      provider().Configure(KnownBlock(ProviderValues()));
  ASSERT_OK(configured);
  EXPECT_EQ(ErrorText(configured->Error), std::nullopt);
  Result<rpc::ResourceProviderStopResponse> stop = provider().Stop();
  ASSERT_OK(stop);
  EXPECT_FALSE(stop->Error);

  // A plan made after three stops shows that Stop does not end the service: the reply must still
  // hold a diff with its attributes.
  framework::ResourceConfig block = KnownBlock(InstanceValues());
  const framework::InstanceInfo instance = Info();
  Result<rpc::ResourceProviderDiffResponse> diff = provider().Diff(&instance, nullptr, &block);
  ASSERT_OK(diff);
  ASSERT_TRUE(diff->Diff);
  EXPECT_EQ(diff->Diff->GetAttributesLen(), 11u);
}

// Builds a state that already agrees with the block, so planning has nothing to report. Both come
// from InstanceValues(), which keeps them in step when the shared block changes.
TEST_F(FixedAnswersTest, PlanWithoutChangesAnswersNeitherDiffNorError) {
  framework::InstanceState state;
  state.ID = "i-1";
  std::map<std::string, std::string> attributes = {
      {"id", "i-1"}, {"external_ip_address", "203.0.113.7"}, {"internal_ip_address", "10.0.0.7"}};
  for (const auto& [key, value] : InstanceValues()) {
    // State attributes are strings, so typed values are flattened: a string stays as it is, true
    // becomes "1" and false "0", and the port 8080 becomes "8080". Whatever is neither string nor
    // bool is read with AsInt(), so a value of another kind in the shared block would need its own
    // branch here.
    attributes[key] = value.is_string()                  ? value.AsString()
                      : value.kind() == ValueKind::kBool ? (value.AsBool() ? "1" : "0")
                                                         : std::to_string(value.AsInt());
  }
  state.Attributes = attributes;
  state.Meta = ValueMap{{"schema_version", Value::String("1")}};
  framework::ResourceConfig block = KnownBlock(InstanceValues());

  const framework::InstanceInfo instance = Info();
  Result<rpc::ResourceProviderDiffResponse> reply = provider().Diff(&instance, &state, &block);
  ASSERT_OK(reply);
  // No difference is told by an absent diff, not by an empty one.
  EXPECT_FALSE(reply->Diff);
  EXPECT_FALSE(reply->Error);
}

TEST_F(FixedAnswersTest, ConfigureReportsAPlanningErrorInItsReply) {
  ValueMap values = ProviderValues();
  // A fractional number where the other tests send the whole number 30. The block still travels,
  // and the complaint comes back inside the reply, so the call's own status stays OK.
  values["timeout"] = Value::Float(2.5);
  Result<rpc::ResourceProviderConfigureResponse> reply = provider().Configure(KnownBlock(values));
  ASSERT_OK(reply);
  ASSERT_TRUE(reply->Error);
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // message is left open.
  EXPECT_EQ(reply->Error->Message.rfind("Error reading level config: ", 0), 0u)
      << reply->Error->Message;
}

}  // namespace
}  // namespace mireval::e2e
