// A mireval_instance through its whole life against the service stand-in:
// plan, create (with the wait for an address), plan again, update, refresh
// and destroy; and the process's behaviour around it: concurrent calls,
// transport failures, where the log lines and the standard output go.
#include <atomic>
#include <thread>

#include "e2e/blocks.h"
#include "e2e/plugin_fixture.h"
#include "standin.h"
#include "support/status_matchers.h"

namespace mireval::e2e {
namespace {

using framework::InstanceState;
using StringMap = std::map<std::string, std::string>;

class LifecycleTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    Status started = service_.Start();
    ASSERT_OK(started);
    host::LaunchOptions options = Options();
    options.environment.push_back("SSL_CERT_FILE=" + service_.ca_file());
    Result<std::unique_ptr<host::Host>> host = host::Host::Launch(options);
    ASSERT_OK(host);
    host_ = std::move(*host);
  }

  host::ProviderClient& provider() { return host_->provider(); }

  void Configure(const std::string& endpoint) {
    Result<rpc::ResourceProviderConfigureResponse> reply =
        provider().Configure(KnownBlock(ProviderValues(endpoint)));
    ASSERT_OK(reply);
    ASSERT_EQ(ErrorText(reply->Error), std::nullopt);
  }

  // Plans `values` against `state`; the reply's diff (null when none).
  std::unique_ptr<framework::InstanceDiff> Plan(const InstanceState* state, ValueMap values) {
    framework::ResourceConfig block = KnownBlock(std::move(values));
    Result<rpc::ResourceProviderDiffResponse> reply = provider().Diff(&instance_, state, &block);
    EXPECT_OK(reply);
    if (!reply.ok()) return nullptr;
    EXPECT_EQ(ErrorText(reply->Error), std::nullopt);
    return std::move(reply->Diff);
  }

  rpc::ResourceProviderApplyResponse Apply(const InstanceState* state,
                                           const framework::InstanceDiff* diff) {
    Result<rpc::ResourceProviderApplyResponse> reply = provider().Apply(&instance_, state, diff);
    EXPECT_OK(reply);
    return reply.ok() ? std::move(*reply) : rpc::ResourceProviderApplyResponse{};
  }

  // The state a create of InstanceValues() records for `id`, with the
  // addresses the stand-in gave it.
  StringMap CreatedAttributes(const std::string& id) const {
    std::optional<standin::StandinInstance> known = service_.instance(id);
    EXPECT_TRUE(known) << id;
    if (!known) return {};
    return {{"id", id},
            {"software_id", "sw-1"},
            {"resource_id", "res-2"},
            {"region_id", "reg-3"},
            {"instance_type_id", "t-4"},
            {"isolated", "1"},
            {"key_pair_id", "kp-5"},
            {"disable_autostop", "0"},
            {"opened_port", "8080"},
            {"name", "web"},
            {"external_ip_address", known->external_ip_address},
            {"internal_ip_address", known->internal_ip_address}};
  }

  size_t Requests(const std::string& method, const std::string& target = "") const {
    size_t n = 0;
    for (const standin::RecordedRequest& r : service_.requests()) {
      n += r.method == method && (target.empty() || r.target == target);
    }
    return n;
  }

  bool WaitForRequest(const std::string& method, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Requests(method) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  standin::ServiceStandin service_;
  std::unique_ptr<host::Host> host_;
  const framework::InstanceInfo instance_ = Info();
};

const ValueMap kSchemaVersion = {{"schema_version", Value::String("1")}};

TEST_F(LifecycleTest, CreatePlanUpdateRefreshDestroy) {
  Configure(service_.url());

  // Plan of a new instance: nine configured texts, two addresses to come.
  std::unique_ptr<framework::InstanceDiff> create = Plan(nullptr, InstanceValues());
  ASSERT_TRUE(create);
  EXPECT_EQ(create->GetAttributesLen(), 11u);
  EXPECT_EQ(create->GetAttribute("isolated")->New, "1");
  EXPECT_EQ(create->GetAttribute("opened_port")->New, "8080");
  EXPECT_TRUE(create->GetAttribute("external_ip_address")->NewComputed);

  // Create: the first read reports the address, so the wait is one sleep.
  auto started = std::chrono::steady_clock::now();
  rpc::ResourceProviderApplyResponse created = Apply(nullptr, create.get());
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 10s);
  ASSERT_EQ(ErrorText(created.Error), std::nullopt);
  ASSERT_TRUE(created.State);
  const std::string id = created.State->ID;
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(created.State->Attributes, CreatedAttributes(id));
  EXPECT_EQ(created.State->Meta, kSchemaVersion);
  EXPECT_FALSE(created.State->Tainted);
  EXPECT_TRUE(HasLogLine(host_->process().standard_error().Text(),
                         "[INFO] Waiting to get external ip for new instance " + id));
  EXPECT_EQ(host_->connection().plugin_stderr().Text().find("Waiting to get external ip"),
            std::string::npos);

  // The same configuration plans nothing.
  EXPECT_FALSE(Plan(created.State.get(), InstanceValues()));

  // A changed name is an in-place update that sends nothing to the service.
  ValueMap renamed = InstanceValues();
  renamed["name"] = Value::String("web-2");
  std::unique_ptr<framework::InstanceDiff> update = Plan(created.State.get(), renamed);
  ASSERT_TRUE(update);
  ASSERT_EQ(update->GetAttributesLen(), 1u);
  EXPECT_EQ(update->GetAttribute("name")->Old, "web");
  EXPECT_EQ(update->GetAttribute("name")->New, "web-2");
  EXPECT_FALSE(update->RequiresNew());
  size_t requests_before_update = service_.requests().size();
  rpc::ResourceProviderApplyResponse updated = Apply(created.State.get(), update.get());
  ASSERT_EQ(ErrorText(updated.Error), std::nullopt);
  ASSERT_TRUE(updated.State);
  StringMap expected = CreatedAttributes(id);
  expected["name"] = "web-2";
  EXPECT_EQ(updated.State->Attributes, expected);
  EXPECT_EQ(service_.requests().size(), requests_before_update);
  EXPECT_FALSE(Plan(updated.State.get(), renamed));

  // Refresh reads the addresses again and keeps the rest as recorded.
  Result<rpc::ResourceProviderRefreshResponse> refreshed =
      provider().Refresh(&instance_, updated.State.get());
  ASSERT_OK(refreshed);
  ASSERT_EQ(ErrorText(refreshed->Error), std::nullopt);
  ASSERT_TRUE(refreshed->State);
  EXPECT_EQ(refreshed->State->ID, id);
  EXPECT_EQ(refreshed->State->Attributes, expected);
  EXPECT_EQ(refreshed->State->Meta, kSchemaVersion);

  // Destroy: the host's destroy diff; the instance is stopped and forgotten.
  framework::InstanceDiff destroy;
  destroy.Destroy = true;
  rpc::ResourceProviderApplyResponse destroyed = Apply(refreshed->State.get(), &destroy);
  EXPECT_EQ(ErrorText(destroyed.Error), std::nullopt);
  EXPECT_FALSE(destroyed.State);
  EXPECT_EQ(Requests("PUT", "/instances/" + id + "/stop.xml"), 1u);
  EXPECT_EQ(service_.instance(id)->status, "stopped");

  // A stopped instance reports no address: a refresh drops it.
  Result<rpc::ResourceProviderRefreshResponse> gone =
      provider().Refresh(&instance_, refreshed->State.get());
  ASSERT_OK(gone);
  EXPECT_FALSE(gone->State);
  EXPECT_EQ(ErrorText(gone->Error), std::nullopt);

  // The stop reply is printed on the plug-in's standard output, which
  // travels on the second stream; the real standard output keeps only the
  // handshake line.
  EXPECT_TRUE(host_->connection().plugin_stdout().WaitForText(id, 5s))
      << host_->connection().plugin_stdout().Text();
  Result<host::ExitStatus> exit = host_->Stop();
  ASSERT_OK(exit);
  EXPECT_EQ(exit->code, 0);
  ASSERT_TRUE(host_->process().standard_output().WaitForClose(5s));
  EXPECT_EQ(host_->process().standard_output().Text(),
            "1|4|unix|" + host_->handshake().address + "\n");
}

TEST_F(LifecycleTest, ATaintedInstanceIsReplaced) {
  Configure(service_.url());
  std::unique_ptr<framework::InstanceDiff> create = Plan(nullptr, InstanceValues());
  ASSERT_TRUE(create);
  rpc::ResourceProviderApplyResponse first = Apply(nullptr, create.get());
  ASSERT_TRUE(first.State);
  const std::string old_id = first.State->ID;

  first.State->Tainted = true;
  std::unique_ptr<framework::InstanceDiff> replace = Plan(first.State.get(), InstanceValues());
  ASSERT_TRUE(replace);
  EXPECT_TRUE(replace->DestroyTainted);
  EXPECT_EQ(replace->GetAttributesLen(), 11u);
  EXPECT_EQ(replace->GetAttribute("name")->Old, "web");

  rpc::ResourceProviderApplyResponse second = Apply(first.State.get(), replace.get());
  ASSERT_EQ(ErrorText(second.Error), std::nullopt);
  ASSERT_TRUE(second.State);
  EXPECT_NE(second.State->ID, old_id);
  EXPECT_EQ(second.State->Attributes, CreatedAttributes(second.State->ID));
  EXPECT_FALSE(second.State->Tainted);
  EXPECT_EQ(Requests("PUT", "/instances/" + old_id + "/stop.xml"), 1u);
  EXPECT_EQ(service_.instance(old_id)->status, "stopped");
}

TEST_F(LifecycleTest, ASlowApplyAndFastCallsAreAnsweredInFinishingOrder) {
  Configure(service_.url());
  std::unique_ptr<framework::InstanceDiff> create = Plan(nullptr, InstanceValues());
  ASSERT_TRUE(create);

  std::atomic<int> finished{0};
  int apply_rank = 0;
  std::unique_ptr<InstanceState> created;
  std::thread slow([&] {
    rpc::ResourceProviderApplyResponse reply = Apply(nullptr, create.get());
    apply_rank = ++finished;
    created = std::move(reply.State);
  });
  // The apply is under way (waiting for the address) once the service has
  // seen its creation request. A stop does not cut it short.
  EXPECT_TRUE(WaitForRequest("POST", 5s));
  Result<rpc::ResourceProviderStopResponse> stop = provider().Stop();
  int stop_rank = ++finished;
  Result<std::vector<framework::ResourceType>> resources = provider().Resources();
  int resources_rank = ++finished;
  slow.join();

  ASSERT_OK(stop);
  EXPECT_FALSE(stop->Error);
  EXPECT_OK(resources);
  EXPECT_EQ(stop_rank, 1);
  EXPECT_EQ(resources_rank, 2);
  EXPECT_EQ(apply_rank, 3);
  ASSERT_TRUE(created);
  EXPECT_FALSE(created->ID.empty());
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

TEST_F(LifecycleTest, TransportFailuresAreAnsweredAsErrorsBesideWhatIsKnown) {
  // Nothing listens on port 1 of the loopback address.
  const std::string dead = "http://127.0.0.1:1/";
  Configure(dead);
  std::unique_ptr<framework::InstanceDiff> create = Plan(nullptr, InstanceValues());
  ASSERT_TRUE(create);
  rpc::ResourceProviderApplyResponse failed = Apply(nullptr, create.get());
  EXPECT_FALSE(failed.State);
  ASSERT_TRUE(failed.Error);
  EXPECT_TRUE(StartsWith(failed.Error->Message, "Post " + dead + "instances.xml: "))
      << failed.Error->Message;
  EXPECT_TRUE(host_->process().Running());

  // The wait's read fails after the identifier was set: the instance is
  // recorded, without addresses, beside the error.
  Configure(service_.url());
  // Every read dropped (a reused connection that fails may be tried again).
  service_.AddFault(standin::Fault().Method("GET").Drop());
  rpc::ResourceProviderApplyResponse half = Apply(nullptr, create.get());
  ASSERT_TRUE(half.State);
  const std::string id = half.State->ID;
  ASSERT_FALSE(id.empty());
  StringMap recorded = CreatedAttributes(id);
  recorded.erase("external_ip_address");
  recorded.erase("internal_ip_address");
  EXPECT_EQ(half.State->Attributes, recorded);
  EXPECT_EQ(half.State->Meta, kSchemaVersion);
  ASSERT_TRUE(half.Error);
  EXPECT_TRUE(
      StartsWith(half.Error->Message, "Get " + service_.url() + "instances/" + id + ".xml: "))
      << half.Error->Message;

  // A refresh that cannot reach the service keeps the recorded state.
  Configure(dead);
  Result<rpc::ResourceProviderRefreshResponse> refreshed =
      provider().Refresh(&instance_, half.State.get());
  ASSERT_OK(refreshed);
  ASSERT_TRUE(refreshed->State);
  EXPECT_EQ(refreshed->State->ID, id);
  EXPECT_EQ(refreshed->State->Attributes, recorded);
  ASSERT_TRUE(refreshed->Error);
  EXPECT_TRUE(StartsWith(refreshed->Error->Message, "Get " + dead + "instances/" + id + ".xml: "))
      << refreshed->Error->Message;
  EXPECT_TRUE(host_->process().Running());
  EXPECT_OK(provider().Resources());
}

}  // namespace
}  // namespace mireval::e2e
