// The provider as the host drives it through the framework: validation,
// configuration, planning, apply, refresh and destruction of mireval_instance
// against the service stand-in over HTTPS.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/records.h"
#include "framework/schema.h"
#include "provider/instance.h"
#include "provider/provider.h"
#include "provider/test_support.h"
#include "service/client.h"
#include "service/http.h"
#include "standin.h"
#include "support/instance_block.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"

namespace mireval::provider {
namespace {

using framework::InstanceDiff;
using framework::InstanceInfo;
using framework::InstanceState;
using framework::ResourceConfig;
using standin::Fault;

using support::KnownBlock;

std::vector<std::string> Texts(const std::vector<Status>& errors) {
  std::vector<std::string> out;
  for (const Status& e : errors) out.push_back(e.message());
  return out;
}

class LifecycleTest : public StandinTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StandinTest::SetUp());
    provider_ = Provider(&sleeper_);
    info_.Id = "mireval_instance.web";
    info_.ModulePath = {"root"};
    info_.Type = "mireval_instance";
  }

  ValueMap ProviderBlock(const std::string& username = "user") {
    return {{"username", Value::String(username)},
            {"password", Value::String("secret")},
            {"endpoint", Value::String(standin_.url())},
            {"timeout", Value::Int(30)},
            {"max_retries", Value::Int(3)}};
  }

  void Configure() {
    ResourceConfig c = KnownBlock(ProviderBlock());
    Status s = provider_->Configure(&c);
    ASSERT_OK(s);
  }

  const service::MirevalClient* Client() {
    return static_cast<const service::MirevalClient*>(provider_->Meta().get());
  }

  std::unique_ptr<InstanceDiff> Plan(const InstanceState* state, const ValueMap& block) {
    ResourceConfig c = KnownBlock(block);
    framework::DiffOutcome planned = provider_->Diff(&info_, state, &c);
    EXPECT_OK(planned.error);
    return std::move(planned.diff);
  }

  // Plans and applies the creation of `block`.
  framework::StateOutcome Create(const ValueMap& block) {
    auto diff = Plan(nullptr, block);
    EXPECT_NE(diff, nullptr);
    if (diff == nullptr) return {};
    return provider_->Apply(&info_, nullptr, diff.get());
  }

  std::unique_ptr<InstanceState> CreateOk() {
    framework::StateOutcome created = Create(support::InstanceBlock().values());
    EXPECT_OK(created.error);
    EXPECT_NE(created.state, nullptr);
    standin_.ClearRequests();
    return std::move(created.state);
  }

  framework::StateOutcome Destroy(const InstanceState* state) {
    InstanceDiff destroy;
    destroy.Destroy = true;
    return provider_->Apply(&info_, state, &destroy);
  }

  std::unique_ptr<framework::Provider> provider_;
  InstanceInfo info_;
  support::ProcessLogCapture log_;
};

// ---- validation and configuration ----

TEST_F(LifecycleTest, TheProviderBlockNeedsAllFiveAttributes) {
  ResourceConfig full = KnownBlock(ProviderBlock());
  framework::ValidationResult ok = provider_->Validate(&full);
  EXPECT_TRUE(ok.errors.empty()) << ::testing::PrintToString(Texts(ok.errors));

  for (const char* key : {"username", "password", "endpoint", "timeout", "max_retries"}) {
    ValueMap values = ProviderBlock();
    values.erase(key);
    ResourceConfig c = KnownBlock(values);
    EXPECT_EQ(Texts(provider_->Validate(&c).errors),
              std::vector<std::string>{"\"" + std::string(key) + "\": required field is not set"});
  }
  for (const char* key : {"timeout", "max_retries"}) {
    ValueMap values = ProviderBlock();
    values[key] = Value::String("ten");
    ResourceConfig c = KnownBlock(values);
    EXPECT_EQ(provider_->Validate(&c).errors.size(), 1u) << key;
  }
}

TEST_F(LifecycleTest, TheInstanceBlockNeedsTheNineTextsAndNoAddress) {
  struct Case {
    const char* label;
    const char* key;
    std::optional<Value> value;  // none: leave the key out
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"as written", "name", Value::String("web"), {}},
      {"empty name", "name", Value::String(""), {}},
      {"number as text", "opened_port", Value::Int(22), {}},
      {"no name", "name", std::nullopt, {"\"name\": required field is not set"}},
      {"no software_id",
       "software_id",
       std::nullopt,
       {"\"software_id\": required field is not set"}},
      {"external address set",
       "external_ip_address",
       Value::String("1.2.3.4"),
       {"\"external_ip_address\": this field cannot be set"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ValueMap values = support::InstanceBlock().values();
    if (c.value) {
      values[c.key] = *c.value;
    } else {
      values.erase(c.key);
    }
    ResourceConfig block = KnownBlock(values);
    EXPECT_EQ(Texts(provider_->ValidateResource("mireval_instance", &block).errors), c.errors);
  }
}

TEST_F(LifecycleTest, ConfigureFillsTheClientAndTheLastConfigurationWins) {
  ValueMap values = ProviderBlock();
  values["timeout"] = Value::String("0x1e");
  ResourceConfig first = KnownBlock(values);
  ASSERT_OK(provider_->Configure(&first));
  ASSERT_NE(Client(), nullptr);
  EXPECT_EQ(Client()->Username, "user");
  EXPECT_EQ(Client()->Password, "secret");
  EXPECT_EQ(Client()->Endpoint, standin_.url());
  EXPECT_EQ(Client()->Timeout, 30);
  EXPECT_EQ(Client()->MaxRetries, 3);

  ResourceConfig second = KnownBlock(ProviderBlock("someone"));
  ASSERT_OK(provider_->Configure(&second));
  EXPECT_EQ(Client()->Username, "someone");

  // The stand-in refuses these credentials; the request shows they are used.
  InstanceState state;
  state.ID = "i-1";
  state.Attributes = StringMap{{"id", "i-1"}};
  (void)provider_->Refresh(&info_, &state);
  ASSERT_EQ(standin_.requests().size(), 1u);
  EXPECT_EQ(standin_.requests()[0].Header("Authorization"), "Basic c29tZW9uZTpzZWNyZXQ=");
}

TEST_F(LifecycleTest, TheCatalogueHoldsOnlyTheInstanceType) {
  auto resources = provider_->Resources();
  ASSERT_EQ(resources.size(), 1u);
  EXPECT_EQ(resources[0].Name, "mireval_instance");
  EXPECT_FALSE(resources[0].Importable);
  EXPECT_TRUE(provider_->DataSources().empty());
  EXPECT_EQ(provider_->ImportState(&info_, "i-1").error.message(),
            "resource mireval_instance doesn't support import");
}

// ---- the whole life of one instance ----

TEST_F(LifecycleTest, CreatePlanUpdateRefreshDestroy) {
  Configure();
  standin_.SetReadsBeforeAddress(1);  // the address comes with the second read

  framework::StateOutcome created = Create(support::InstanceBlock().values());
  ASSERT_OK(created.error);
  ASSERT_NE(created.state, nullptr);
  const InstanceState& s = *created.state;
  auto instance = standin_.instance(s.ID);
  ASSERT_TRUE(instance.has_value()) << s.ID;
  EXPECT_EQ(Requests("GET"), 2);
  EXPECT_EQ(sleeper_.pauses.size(), 2u);
  std::map<std::string, std::string> expected = {
      {"id", s.ID},
      {"software_id", "sw-1"},
      {"resource_id", "res-2"},
      {"region_id", "reg-3"},
      {"instance_type_id", "t-4"},
      {"isolated", "1"},
      {"key_pair_id", "kp-5"},
      {"disable_autostop", "0"},
      {"opened_port", "22"},
      {"name", "web"},
      {"external_ip_address", instance->external_ip_address},
      {"internal_ip_address", instance->internal_ip_address}};
  EXPECT_EQ(s.Attributes, expected);
  ASSERT_TRUE(s.Meta.has_value());
  EXPECT_EQ(*s.Meta, (ValueMap{{"schema_version", Value::String("1")}}));

  // Planning the same block again changes nothing.
  EXPECT_EQ(Plan(&s, support::InstanceBlock().values()), nullptr);

  // A changed text is recorded without asking the service.
  standin_.ClearRequests();
  ValueMap changed = support::InstanceBlock().values();
  changed["software_id"] = Value::String("sw-9");
  auto update = Plan(&s, changed);
  ASSERT_NE(update, nullptr);
  framework::StateOutcome updated = provider_->Apply(&info_, &s, update.get());
  ASSERT_OK(updated.error);
  ASSERT_NE(updated.state, nullptr);
  EXPECT_TRUE(standin_.requests().empty());
  EXPECT_EQ(updated.state->Attributes->at("software_id"), "sw-9");
  EXPECT_EQ(Plan(updated.state.get(), changed), nullptr);

  // Refresh keeps the recorded texts and reads the addresses.
  framework::StateOutcome refreshed = provider_->Refresh(&info_, updated.state.get());
  ASSERT_OK(refreshed.error);
  ASSERT_NE(refreshed.state, nullptr);
  EXPECT_EQ(refreshed.state->Attributes, updated.state->Attributes);

  standin_.ClearRequests();
  framework::StateOutcome destroyed = Destroy(refreshed.state.get());
  EXPECT_OK(destroyed.error);
  EXPECT_EQ(destroyed.state, nullptr);
  ASSERT_EQ(standin_.requests().size(), 1u);
  EXPECT_EQ(standin_.requests()[0].target, "/instances/" + s.ID + "/stop.xml");
  EXPECT_EQ(standin_.instance(s.ID)->status, "stopped");
}

TEST_F(LifecycleTest, AnEmptyNameIsNotRecorded) {
  Configure();
  ValueMap block = support::InstanceBlock().values();
  block["name"] = Value::String("");
  framework::StateOutcome created = Create(block);
  ASSERT_OK(created.error);
  ASSERT_NE(created.state, nullptr);
  EXPECT_EQ(created.state->Attributes->count("name"), 0u);
  EXPECT_EQ(created.state->Attributes->size(), 11u);
  EXPECT_EQ(standin_.instance(created.state->ID)->name.size(), 36u);
}

TEST_F(LifecycleTest, NinetyReadsWithoutAddressStillRecordTheInstance) {
  Configure();
  standin_.SetReadsBeforeAddress(-1);
  framework::StateOutcome created = Create(support::InstanceBlock().values());
  ASSERT_OK(created.error);
  ASSERT_NE(created.state, nullptr);
  EXPECT_EQ(Requests("GET"), kWaitReads);
  EXPECT_EQ(created.state->Attributes->at("external_ip_address"), "");
  EXPECT_EQ(log_.Count("[ERROR] Ip Address not Assigned"), 1);
}

TEST_F(LifecycleTest, FailedCreations) {
  Configure();
  {
    // No identifier in the reply: nothing to record, no reads.
    Fault no_id = Reply("POST", 0);
    no_id.omit_id = true;
    standin_.AddFault(no_id);
    framework::StateOutcome created = Create(support::InstanceBlock().values());
    EXPECT_EQ(created.error.message(),
              "creating instance: the service's reply (HTTP 201) carried no instance id (POST " +
                  standin_.url() + "instances.xml)");
    EXPECT_EQ(created.state, nullptr);
    EXPECT_EQ(Requests("GET"), 0);
  }
  {
    // The wait's read fails: the instance is recorded, without addresses.
    Fault drop = Reply("GET", 0);
    drop.times = -1;
    drop.drop = true;
    standin_.AddFault(drop);
    framework::StateOutcome created = Create(support::InstanceBlock().values());
    standin_.ClearFaults();
    EXPECT_EQ(created.error.message().rfind("Get ", 0), 0u) << created.error.message();
    ASSERT_NE(created.state, nullptr);
    EXPECT_TRUE(standin_.instance(created.state->ID).has_value());
    EXPECT_EQ(created.state->Attributes->at("id"), created.state->ID);
    EXPECT_EQ(created.state->Attributes->at("software_id"), "sw-1");
    EXPECT_EQ(created.state->Attributes->count("external_ip_address"), 0u);
  }
  {
    // The wait's read is answered with more than the reply bound: that read
    // fails, and the instance is recorded all the same.
    standin_.AddFault(Reply("GET", 200, std::string(service::kMaxReplyBytes + 1, ' ')));
    framework::StateOutcome created = Create(support::InstanceBlock().values());
    ASSERT_NE(created.state, nullptr) << created.error.message();
    EXPECT_TRUE(standin_.instance(created.state->ID).has_value());
    EXPECT_EQ(created.error.message(),
              "Get " + standin_.url() + "instances/" + created.state->ID +
                  ".xml: the reply's body exceeds the limit of 4194304 bytes (4 MiB) after "
                  "decoding");
  }
}

TEST_F(LifecycleTest, RefreshOutcomes) {
  Configure();
  enum Outcome { kNoState, kUnchangedWithError };
  struct Case {
    const char* label;
    std::optional<Fault> fault;
    bool stop_first;
    Outcome outcome;
  };
  const Case cases[] = {
      {"stopped instance", std::nullopt, true, kNoState},
      {"gone (404)", Reply("GET", 404), false, kNoState},
      {"error page (500)", Reply("GET", 500, "<html>busy</html>"), false, kUnchangedWithError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<InstanceState> state = CreateOk();
    if (c.stop_first) {
      ASSERT_OK(Client()->DeleteInstance(state->ID));
    }
    if (c.fault) standin_.AddFault(*c.fault);

    framework::StateOutcome refreshed = provider_->Refresh(&info_, state.get());

    if (c.outcome == kNoState) {
      EXPECT_OK(refreshed.error);
      EXPECT_EQ(refreshed.state, nullptr);
    } else {
      EXPECT_EQ(refreshed.error.message(),
                "reading instance " + state->ID +
                    ": the service's reply (HTTP 500) is not a description of the instance (GET " +
                    standin_.url() + "instances/" + state->ID + ".xml)");
      ASSERT_NE(refreshed.state, nullptr);
      EXPECT_EQ(refreshed.state->ID, state->ID);
      EXPECT_EQ(refreshed.state->Attributes, state->Attributes);
    }
  }
}

TEST_F(LifecycleTest, DestroyOutcomes) {
  Configure();
  struct Case {
    int status;
    bool kept;
  };
  for (const Case& c : {Case{404, false}, Case{500, true}}) {
    SCOPED_TRACE(c.status);
    std::unique_ptr<InstanceState> state = CreateOk();
    standin_.AddFault(Reply("PUT", c.status));

    framework::StateOutcome destroyed = Destroy(state.get());

    if (c.kept) {
      EXPECT_EQ(destroyed.error.message(),
                "stopping instance " + state->ID + ": the service answered HTTP 500 (PUT " +
                    standin_.url() + "instances/" + state->ID + "/stop.xml)");
      ASSERT_NE(destroyed.state, nullptr);
      EXPECT_EQ(destroyed.state->Attributes, state->Attributes);
    } else {
      EXPECT_OK(destroyed.error);
      EXPECT_EQ(destroyed.state, nullptr);
    }
  }
}

TEST_F(LifecycleTest, AnUnconfiguredProviderRefusesInstanceOperations) {
  framework::StateOutcome created = Create(support::InstanceBlock().values());
  EXPECT_EQ(created.error.message(), "provider is not configured");
  EXPECT_EQ(created.state, nullptr);

  InstanceState state;
  state.ID = "i-1";
  state.Attributes = StringMap{{"id", "i-1"}};
  framework::StateOutcome refreshed = provider_->Refresh(&info_, &state);
  EXPECT_EQ(refreshed.error.message(), "provider is not configured");
  EXPECT_EQ(Destroy(&state).error.message(), "provider is not configured");
  EXPECT_TRUE(standin_.requests().empty());
}

}  // namespace
}  // namespace mireval::provider
