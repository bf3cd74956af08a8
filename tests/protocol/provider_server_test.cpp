// The "Plugin" service over a real connection in one process: the launch
// code's connection serving on one end of a socket pair with a provider of
// our own making, the host client on the other.
#include "protocol/provider_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/resource_data.h"
#include "framework/schema.h"
#include "host_client/host_connection.h"
#include "host_client/provider_client.h"
#include "plugin/connection.h"
#include "protocol/rpc/control.h"
#include "support/status_matchers.h"

namespace mireval::protocol {
namespace {

// A provider with one resource type, "fake_thing", whose creation records an
// identifier and then fails, and whose attributes produce a warning and
// errors in a known order.
struct FakeProvider {
  // The counters are atomic because the provider is built and called while plugin_side_ serves the
  // connection, and the test thread reads them meanwhile.
  std::atomic<int> built{0};
  std::atomic<int> creates{0};
  std::atomic<int> reads{0};

  // The callbacks capture this, so the FakeProvider must outlive every provider it builds. The
  // counters are totals over all of those providers, not per provider.
  std::unique_ptr<framework::Provider> Build() {
    ++built;
    auto p = std::make_unique<framework::Provider>();
    framework::Resource thing;
    // All three attributes are optional, so a test can set just the ones whose messages it wants;
    // a block with only "value" gives a usable plan.
    thing.Schema["value"] = framework::Schema{.Type = framework::TypeString, .Optional = true};
    thing.Schema["old"] = framework::Schema{
        .Type = framework::TypeString, .Optional = true, .Deprecated = "use value"};
    thing.Schema["gone"] = framework::Schema{
        .Type = framework::TypeString, .Optional = true, .Removed = "no longer used"};
    // The identifier is set before the error is returned. That order lets the apply test expect
    // both a state with ID "f-1" and an error in one reply.
    thing.Create = [this](framework::ResourceData* d, void*) {
      ++creates;
      d->SetId("f-1");
      return Status::Error("created but not ready");
    };
    thing.Read = [this](framework::ResourceData*, void*) {
      ++reads;
      return Status::Ok();
    };
    thing.Update = [](framework::ResourceData*, void*) { return Status::Ok(); };
    thing.Delete = [](framework::ResourceData*, void*) { return Status::Ok(); };
    p->ResourcesMap["fake_thing"] = std::move(thing);
    return p;
  }
};

class ProviderServerTest : public ::testing::Test {
 protected:
  // The context holds raw pointers to other members, so it is filled in completely before the
  // serving thread starts using it.
  void SetUp() override {
    ASSERT_EQ(pipe(output_pipe_), 0);
    stdout_relay_ = std::make_unique<plugin::OutputRelay>(output_pipe_[0], "stdout");
    stderr_relay_ = std::make_unique<plugin::OutputRelay>(output_pipe_[0], "stderr");
    // The factory runs once per dispense, which is what makes fake_.built a count of dispenses.
    table_["provider"] = ProviderPlugin([this] { return fake_.Build(); });
    context_.plugins = &table_;
    context_.done = &done_;
    context_.stdout_relay = stdout_relay_.get();
    context_.stderr_relay = stderr_relay_.get();
    context_.mux_log = &mux_log_;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // Serving needs its own thread because the test thread goes on to act as the host on fds[1].
    // Each end of the pair is handed over here; TearDown closes only the pipe.
    plugin_side_ = std::thread([this, fd = fds[0]] { plugin::ServeConnection(fd, context_); });
    Result<std::unique_ptr<host::HostConnection>> host = host::HostConnection::Attach(fds[1]);
    ASSERT_OK(host);
    host_ = std::move(*host);
  }
  // The order matters: dropping the host ends the connection, which lets ServeConnection return,
  // so joining first would wait forever. The pipe is closed last because the serving thread's
  // context refers to relays on its read end.
  void TearDown() override {
    host_.reset();
    plugin_side_.join();
    close(output_pipe_[0]);
    close(output_pipe_[1]);
  }

  // A failed dispense is recorded as a test failure and gives null, so callers assert on the
  // pointer before using it.
  std::unique_ptr<host::ProviderClient> Dispense() {
    Result<std::unique_ptr<host::ProviderClient>> provider = host_->DispenseProvider();
    EXPECT_OK(provider);
    return provider.ok() ? std::move(*provider) : nullptr;
  }

  static framework::InstanceInfo Thing() {
    framework::InstanceInfo info;
    info.Type = "fake_thing";
    return info;
  }

  FakeProvider fake_;
  rpc::PluginTable table_;
  rpc::DoneSignal done_;
  Logger mux_log_{[](std::string_view) {}};
  plugin::ConnectionContext context_;
  // The relays are attached to but never run: nothing is printed here.
  int output_pipe_[2] = {-1, -1};
  std::unique_ptr<plugin::OutputRelay> stdout_relay_;
  std::unique_ptr<plugin::OutputRelay> stderr_relay_;
  // Must be joined before the fixture is destroyed, since destroying a joinable std::thread
  // terminates the process; TearDown does that.
  std::thread plugin_side_;
  std::unique_ptr<host::HostConnection> host_;
};

TEST_F(ProviderServerTest, ApplyRepliesWithTheStateAndTheErrorTogether) {
  std::unique_ptr<host::ProviderClient> provider = Dispense();
  ASSERT_TRUE(provider);
  framework::InstanceInfo info = Thing();
  framework::ResourceConfig block;
  block.Raw = ValueMap{{"value", Value::String("v")}};
  block.Config = block.Raw;
  // A null state means the resource does not exist yet, so the plan is a creation and applying it
  // reaches the Create callback.
  Result<rpc::ResourceProviderDiffResponse> plan = provider->Diff(&info, nullptr, &block);
  ASSERT_OK(plan);
  ASSERT_TRUE(plan->Diff);

  Result<rpc::ResourceProviderApplyResponse> reply =
      provider->Apply(&info, nullptr, plan->Diff.get());
  // The call itself succeeds although Create failed: the provider's error travels inside the
  // reply, beside the state, and is checked separately below.
  ASSERT_OK(reply);
  ASSERT_TRUE(reply->State);
  EXPECT_EQ(reply->State->ID, "f-1");
  EXPECT_EQ(reply->State->Attributes->at("value"), "v");
  ASSERT_TRUE(reply->Error);
  EXPECT_EQ(reply->Error->Message, "created but not ready");
}

TEST_F(ProviderServerTest, ValidationSendsWarningsAsTextsAndEachErrorAsARecordInOrder) {
  std::unique_ptr<host::ProviderClient> provider = Dispense();
  ASSERT_TRUE(provider);
  framework::ResourceConfig block;
  block.Raw = ValueMap{
      {"old", Value::String("x")}, {"gone", Value::String("y")}, {"stray", Value::String("z")}};
  block.Config = block.Raw;
  Result<rpc::ResourceProviderValidateResourceResponse> reply =
      provider->ValidateResource("fake_thing", &block);
  ASSERT_OK(reply);
  // Of the three keys only "old" is deprecated, and it gives a warning without an error. The other
  // two give one error each.
  EXPECT_EQ(reply->Warnings, std::vector<std::string>{"\"old\": [DEPRECATED] use value"});
  std::vector<std::string> errors;
  for (const auto& e : reply->Errors) errors.push_back(e->Message);
  // Attribute messages come before the unknown keys.
  EXPECT_EQ(errors, (std::vector<std::string>{"\"gone\": [REMOVED] no longer used",
                                              ": invalid or unknown key: stray"}));
}

TEST_F(ProviderServerTest, CallsWithoutTheirRecordRunNoResourceOperation) {
  std::unique_ptr<host::ProviderClient> provider = Dispense();
  ASSERT_TRUE(provider);
  framework::InstanceInfo info = Thing();
  framework::InstanceState state;
  state.ID = "f-1";

  // The state names an existing "f-1" but the diff is null, so the reply carries an error and no
  // state.
  Result<rpc::ResourceProviderApplyResponse> apply = provider->Apply(&info, &state, nullptr);
  ASSERT_OK(apply);
  EXPECT_FALSE(apply->State);
  ASSERT_TRUE(apply->Error);
  EXPECT_EQ(apply->Error->Message, "apply of fake_thing without a diff");

  // With no state there is nothing to refresh, which is not an error: the reply has neither state
  // nor error.
  Result<rpc::ResourceProviderRefreshResponse> refresh = provider->Refresh(&info, nullptr);
  ASSERT_OK(refresh);
  EXPECT_FALSE(refresh->State);
  EXPECT_FALSE(refresh->Error);

  // Without an info record the type name is empty, so the message ends right after the colon and
  // space.
  Result<rpc::ResourceProviderDiffResponse> no_info = provider->Diff(nullptr, nullptr, nullptr);
  ASSERT_OK(no_info);
  ASSERT_TRUE(no_info->Error);
  EXPECT_EQ(no_info->Error->Message, "unknown resource type: ");

  EXPECT_EQ(fake_.creates, 0);
  EXPECT_EQ(fake_.reads, 0);
}

TEST_F(ProviderServerTest, EveryDispenseServesAFreshProvider) {
  std::unique_ptr<host::ProviderClient> first = Dispense();
  std::unique_ptr<host::ProviderClient> second = Dispense();
  ASSERT_TRUE(first && second);
  // Checked before either client makes a call: the provider is built by the dispense itself, not
  // on first use.
  EXPECT_EQ(fake_.built, 2);
  EXPECT_OK(first->Resources());
  Result<std::vector<framework::ResourceType>> listed = second->Resources();
  ASSERT_OK(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].Name, "fake_thing");
}

// The argument only serves to deduce Calls; its value is unused. The pack expands in list order,
// so the names come back in the order the call list declares them.
template <typename... Calls>
std::vector<std::string> ServiceMethodsOf(rpc::calls::CallList<Calls...>) {
  return {std::string(Calls::kServiceMethod)...};
}

// Only calls that compute on their argument and the declarations alone run
// where their request was decoded; every call that may reach the service or
// the host keeps a thread of its own.
TEST(ProviderServerRegistrationTest, ExactlyTheCallsThatOnlyComputeAreRegisteredQuick) {
  // Compared as a sequence, so these must stand in the order of ProviderCalls. A call that becomes
  // quick, or stops being so, fails the test until this list is changed too.
  const std::vector<std::string> quick = {
      "Plugin.Stop",         "Plugin.Validate",    "Plugin.ValidateResource",
      "Plugin.Diff",         "Plugin.Resources",   "Plugin.ValidateDataSource",
      "Plugin.ReadDataDiff", "Plugin.DataSources",
  };
  // An empty provider and a null first argument are enough, as the test only registers and looks
  // up methods and runs none of them.
  ResourceProviderServer server(nullptr, std::make_unique<framework::Provider>());
  rpc::ServiceRegistry registry;
  ASSERT_OK(server.Register(&registry));
  std::vector<std::string> registered_quick;
  for (const std::string& name : ServiceMethodsOf(rpc::calls::ProviderCalls{})) {
    Result<const rpc::RegisteredMethod*> method = registry.Find(name);
    // Also fails when a call in the list was never registered, and names it.
    ASSERT_OK(method) << name;
    if ((*method)->pace == rpc::Pace::kQuick) registered_quick.push_back(name);
  }
  EXPECT_EQ(registered_quick, quick);
}

}  // namespace
}  // namespace mireval::protocol
