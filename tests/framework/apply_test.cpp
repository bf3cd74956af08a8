/*
 * Drives Provider and Resource operations in process against fakes, comparing the returned state,
 * the error and the calls that were made. The fixture tests build their input by layering
 * attribute maps, plan it with Diff, hand that diff to Apply, and then look at both the outcome
 * and what ops_ recorded. The provider keeps working on the same ops_ throughout, so table cases
 * reset it before scripting a failure. The time-limit and migration tests skip the provider and
 * assemble a Resource from lambdas that capture local variables, which therefore have to be
 * cleared between calls.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include "common/log.h"
#include "framework/schema.h"
#include "framework/timeouts.h"
#include "instance_fixture.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"

namespace mireval::framework {
namespace {

using testing::FakeClient;
using testing::FakeOps;
using testing::InstanceConfig;
using testing::InstanceKeys;
using testing::InstanceProvider;
using testing::NewKnownBlock;
using testing::ProviderConfig;

using Attrs = std::map<std::string, std::string>;

const InstanceInfo kInfo{
    .Id = "mireval_instance.a", .ModulePath = {"root"}, .Type = "mireval_instance"};
// The version is recorded as text. Recorded() starts from "0", so finding "1" afterwards shows
// that the record was rewritten and not just carried over.
const ValueMap kVersionOnly = {{"schema_version", Value::String("1")}};

// Each value is derived from its key, "name" becoming "name-v" for instance, so a value that lands
// under the wrong key shows up in the comparison.
Attrs Planned() {
  Attrs a;
  for (const std::string& k : InstanceKeys()) a[k] = k + "-v";
  return a;
}

// Entries of `more` win over those already in `a`. `a` is taken by value, so the map passed in by
// the caller stays as it was.
Attrs With(Attrs a, const Attrs& more) {
  for (const auto& [k, v] : more) a[k] = v;
  return a;
}

// The state a successful create of InstanceConfig() leaves.
Attrs Created() {
  return With(Planned(), {{"external_ip_address", "198.51.100.7"},
                          {"internal_ip_address", "10.0.0.7"},
                          {"id", "i-100"}});
}

InstanceState Recorded(bool tainted = false) {
  InstanceState s;
  s.ID = "i-100";
  s.Attributes = With(Created(), {{"external_ip_address", "203.0.113.1"}});
  // Only the schema-version record may come back; other entries are dropped.
  s.Meta = std::map<std::string, Value>{{"schema_version", Value::String("0")},
                                        {"other", Value::String("x")}};
  s.Tainted = tainted;
  return s;
}

// Only the flag is set. The diff carries no attribute changes, so the flag alone has to select the
// delete.
std::unique_ptr<InstanceDiff> DestroyDiff() {
  auto d = std::make_unique<InstanceDiff>();
  d->Destroy = true;
  return d;
}

class ApplyTest : public ::testing::Test {
 public:
  // Returns null when the configuration changes nothing, so callers that need a diff must check
  // it. The block is a temporary that lives just until Diff returns.
  std::unique_ptr<InstanceDiff> Plan(const InstanceState* state, const ValueMap& config) {
    DiffOutcome out = provider_->Diff(&kInfo, state, NewKnownBlock(config).get());
    EXPECT_OK(out.error);
    return std::move(out.diff);
  }

  // The state must be recorded with the given attributes (and "id" among
  // them), only the schema-version record in Meta, and the given taint.
  void ExpectState(const InstanceState* s, const std::string& id, const Attrs& attrs,
                   bool tainted) {
    // A fatal assertion in a helper leaves the helper alone, not the calling test. Here it keeps
    // the lines below from dereferencing null.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ID, id);
    EXPECT_EQ(s->Attributes, attrs);
    EXPECT_EQ(s->Meta, kVersionOnly);
    EXPECT_EQ(s->Tainted, tainted);
  }

 protected:
  // Must stay declared before provider_, whose initializer takes its address. Members are
  // destroyed in reverse order, so the fake also outlives the provider.
  FakeOps ops_;
  std::unique_ptr<Provider> provider_ = InstanceProvider(&ops_);
};

TEST_F(ApplyTest, Outcomes) {
  const Status kFail = Status::Error("Post https://api.example/instances.xml: connection refused");
  struct Case {
    const char* name;
    // Applied to a freshly reset fake before planning. An empty function leaves the fake's default
    // behaviour, in which the operations succeed.
    std::function<void(FakeOps*)> script;
    // Without a value, Apply gets a null state, as for an instance that doesn't exist yet.
    std::optional<InstanceState> state;
    bool destroy;  // a destroy diff; otherwise the plan of `rename` over the state
    const char* rename;
    // Compared as a whole, so order counts: a replacement has to delete before it creates, and a
    // failed delete must not be followed by a create.
    std::vector<std::string> calls;
    std::optional<Attrs> attrs;  // nullopt: no state
    bool tainted;
    bool fails;
  };
  const Attrs recorded = *Recorded().Attributes;
  // What a failure leaves behind depends on how far it got. A create that fails with no identifier
  // leaves no state, while one that fails with the identifier set leaves the planned values plus
  // "id", without addresses and untainted. A failed destroy returns the recorded attributes,
  // whereas a replacement whose delete fails returns the planned ones with the old id; both keep
  // the taint. An empty id makes a destroy succeed without calling delete.
  const Case cases[] = {
      {"create succeeds", {}, std::nullopt, false, "", {"create"}, Created(), false, false},
      {"create fails before the id",
       [&](FakeOps* o) { o->id = "", o->create_error = kFail; },
       std::nullopt,
       false,
       "",
       {"create"},
       std::nullopt,
       false,
       true},
      {"create fails after the id",
       [&](FakeOps* o) { o->create_error = kFail; },
       std::nullopt,
       false,
       "",
       {"create"},
       With(Planned(), {{"id", "i-100"}}),
       false,
       true},
      {"in-place update",
       {},
       Recorded(),
       false,
       "renamed",
       {"update"},
       With(recorded, {{"name", "renamed"}}),
       false,
       false},
      {"destroy", {}, Recorded(), true, "", {"delete"}, std::nullopt, false, false},
      {"destroy fails",
       [&](FakeOps* o) { o->delete_error = kFail; },
       Recorded(true),
       true,
       "",
       {"delete"},
       recorded,
       true,
       true},
      {"destroy of an empty id", {}, InstanceState{}, true, "", {}, std::nullopt, false, false},
      {"replacement", {}, Recorded(true), false, "", {"delete", "create"}, Created(), false, false},
      {"replacement, delete fails",
       [&](FakeOps* o) { o->delete_error = kFail; },
       Recorded(true),
       false,
       "",
       {"delete"},
       With(Planned(), {{"id", "i-100"}}),
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning over the object keeps its address, so the pointer held by the provider stays good
    // while the previous case's calls and scripted errors disappear.
    ops_ = FakeOps();
    if (c.script) c.script(&ops_);
    const InstanceState* state = c.state ? &*c.state : nullptr;
    ValueMap config = InstanceConfig();
    if (*c.rename != '\0') config["name"] = Value::String(c.rename);
    // The replacement cases leave the name alone, so the taint in Recorded(true) is what makes the
    // plan non-null. Without it the assertion below would stop the test.
    std::unique_ptr<InstanceDiff> diff = c.destroy ? DestroyDiff() : Plan(state, config);
    ASSERT_NE(diff, nullptr);
    StateOutcome out = provider_->Apply(&kInfo, state, diff.get());
    EXPECT_EQ(ops_.calls, c.calls);
    EXPECT_EQ(out.error, c.fails ? kFail : Status::Ok());
    if (!c.attrs) {
      EXPECT_EQ(out.state, nullptr);
      continue;
    }
    // The fake hands out the same identifier again, so after a replacement the id looks unchanged;
    // the recorded calls are what prove that a new instance was created.
    ExpectState(out.state.get(), "i-100", *c.attrs, c.tainted);
    // Failed cases are left out because two of them come back tainted, and a taint is enough by
    // itself to produce a plan.
    if (!c.fails) {
      // The next plan against what was recorded changes nothing.
      EXPECT_EQ(provider_->Diff(&kInfo, out.state.get(), NewKnownBlock(config).get()).diff,
                nullptr);
    }
  }
}

TEST_F(ApplyTest, CreateSeesANewResourceAndEmptyNamesAreNotRecorded) {
  ValueMap config = InstanceConfig();
  config["name"] = Value::String("");
  std::unique_ptr<InstanceDiff> diff = Plan(nullptr, config);
  StateOutcome out = provider_->Apply(&kInfo, nullptr, diff.get());
  ASSERT_NE(out.state, nullptr);
  EXPECT_TRUE(ops_.saw_new_resource);
  Attrs want = Created();
  // An empty text is dropped from the state instead of being stored as "". The second plan must
  // then treat the missing entry and the configured "" as equal, or the same change would be
  // planned forever.
  want.erase("name");
  EXPECT_EQ(out.state->Attributes, want);
  EXPECT_EQ(provider_->Diff(&kInfo, out.state.get(), NewKnownBlock(config).get()).diff, nullptr);
}

TEST_F(ApplyTest, UpdateIsRequiredForInPlaceChanges) {
  // The fixture is built anew for each test, so removing the function here doesn't reach the
  // others.
  provider_->ResourcesMap[testing::kType].Update = nullptr;
  InstanceState recorded = Recorded();
  ValueMap c = InstanceConfig();
  c["name"] = Value::String("renamed");
  std::unique_ptr<InstanceDiff> diff = Plan(&recorded, c);
  StateOutcome out = provider_->Apply(&kInfo, &recorded, diff.get());
  EXPECT_EQ(out.error.message(), "doesn't support update");
  ASSERT_NE(out.state, nullptr);
  // The error comes with the old attributes, so the refused rename isn't recorded as if it had
  // happened.
  EXPECT_EQ(out.state->Attributes, recorded.Attributes);
}

TEST_F(ApplyTest, RefreshOutcomes) {
  const Status kFail = Status::Error("Get https://api.example/instances/i-100.xml: timeout");
  struct {
    const char* name;
    std::function<void(FakeOps*)> script;
    InstanceState state;
    std::vector<std::string> calls;
    // Without a value no state may come back. For a missing address that is a normal result with
    // no error, unlike a failed request, which returns both the recorded attributes and the error.
    std::optional<Attrs> attrs;
    bool fails;
  } cases[] = {
      {"address reported", {}, Recorded(true), {"read"}, Created(), false},
      {"no address",
       [](FakeOps* o) { o->read_drops = true; },
       Recorded(),
       {"read"},
       std::nullopt,
       false},
      {"request fails",
       [&](FakeOps* o) { o->read_error = kFail; },
       Recorded(true),
       {"read"},
       *Recorded().Attributes,
       true},
      {"empty id", {}, InstanceState{}, {}, std::nullopt, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ops_ = FakeOps();
    if (c.script) c.script(&ops_);
    StateOutcome out = provider_->Refresh(&kInfo, &c.state);
    EXPECT_EQ(ops_.calls, c.calls);
    EXPECT_EQ(out.error, c.fails ? kFail : Status::Ok());
    if (!c.attrs) {
      EXPECT_EQ(out.state, nullptr);
      continue;
    }
    ExpectState(out.state.get(), "i-100", *c.attrs, c.state.Tainted);
  }
  // A state recorded without any Meta comes back with the record.
  InstanceState bare = Recorded();
  bare.Meta.reset();
  ops_ = FakeOps();
  StateOutcome out = provider_->Refresh(&kInfo, &bare);
  ASSERT_NE(out.state, nullptr);
  EXPECT_EQ(out.state->Meta, kVersionOnly);
  EXPECT_EQ(provider_->Refresh(&kInfo, nullptr).state, nullptr);
}

TEST_F(ApplyTest, UnconfiguredOperationsGetANullMeta) {
  InstanceState recorded = Recorded();
  (void)provider_->Refresh(&kInfo, &recorded);
  // Fatal, because the next line indexes the vector.
  ASSERT_EQ(ops_.metas.size(), 1u);
  EXPECT_EQ(ops_.metas[0], nullptr);

  ASSERT_OK(provider_->Configure(NewKnownBlock(ProviderConfig()).get()));
  (void)provider_->Refresh(&kInfo, &recorded);
  ASSERT_EQ(ops_.metas.size(), 2u);
  EXPECT_EQ(ops_.metas[1], provider_->Meta().get());
  // The equality above would also hold if both pointers were null, so this check is what proves
  // that the configured object arrived.
  EXPECT_NE(ops_.metas[1], nullptr);
}

// Limits are stored as 64-bit nanosecond counts, so 90 minutes becomes 5400000000000. The kind is
// spelled out because the expected Meta is compared value by value.
Value Nanos(std::chrono::nanoseconds d) { return Value::Int(d.count(), ValueKind::kInt64); }

// Time limits reach the operation from the diff's Meta, else from the
// recorded state's, and the state records what was attached.
TEST(ApplyLimitsTest, LimitsFromTheDiffElseTheStateAreSeenAndRecorded) {
  using std::chrono::minutes;
  using std::chrono::nanoseconds;
  std::vector<nanoseconds> seen;  // Timeout("create"/"update"/"read") per call
  Resource r;
  r.Schema = {{"name", {.Type = TypeString, .Required = true}}};
  r.SchemaVersion = 2;
  r.Timeouts = ResourceTimeout{.Create = minutes(20)};
  // Builds an operation that notes the limit it sees under its own name. `op` is captured by value
  // because the parameter is gone once the factory returns; `seen` is shared by all four
  // operations.
  auto record = [&seen](const char* op) {
    return [&seen, op](ResourceData* d, void*) {
      seen.push_back(d->Timeout(op));
      // A create arrives without an id and needs one for a state to be returned; an update keeps
      // the "i-1" it came with.
      if (d->Id().empty()) d->SetId("i-1");
      return Status::Ok();
    };
  };
  r.Create = record("create");
  r.Update = record("update");
  r.Read = record("read");
  r.Delete = record("delete");

  // The read limit is deliberately a float: 1.5e9 has to come back in the record as the integer
  // 1500000000, that is 1.5 seconds.
  const ValueMap diff_limits = {{"create", Nanos(minutes(90))}, {"read", Value::Float(1.5e9)}};
  // Holds just an update limit, which the diff's record lacks. If the two records were merged, the
  // case where the diff wins would see 7 minutes.
  const ValueMap state_limits = {{"update", Nanos(minutes(7))}};
  struct Case {
    const char* name;
    std::optional<Value> diff_record, state_record;
    // Also picks the operation: without a state Apply creates, with one it updates. That decides
    // which limit ends up in `seen`.
    bool with_state;
    nanoseconds want_seen;
    std::optional<ValueMap> want_record;  // in the returned state's Meta
    std::vector<std::string> log;
  };
  // The last two cases differ in how much is lost. A record that isn't a map is logged and ignored
  // as a whole, so the create still gets 20 minutes and nothing is recorded. A map with one entry
  // of the wrong kind is accepted, and that entry becomes a real limit of 0 that is also recorded.
  const Case cases[] = {
      {"from the diff, no state",
       Value::Map(diff_limits),
       std::nullopt,
       false,
       minutes(90),
       ValueMap{{"create", Nanos(minutes(90))}, {"read", Nanos(nanoseconds(1500000000))}},
       {}},
      {"the diff wins over the state",
       Value::Map(diff_limits),
       Value::Map(state_limits),
       true,
       minutes(20),  // update: neither its own limit nor a default
       ValueMap{{"create", Nanos(minutes(90))}, {"read", Nanos(nanoseconds(1500000000))}},
       {}},
      {"from the state",
       std::nullopt,
       Value::Map(state_limits),
       true,
       minutes(7),
       ValueMap{{"update", Nanos(minutes(7))}},
       {}},
      {"nowhere, no state",
       std::nullopt,
       std::nullopt,
       false,
       minutes(20),
       std::nullopt,
       {"[DEBUG] No meta timeoutkey found in Apply()"}},
      {"malformed record is only logged",
       Value::String("10m"),
       std::nullopt,
       false,
       minutes(20),
       std::nullopt,
       {"[ERR] Error decoding ResourceTimeout: the time-limit record is a string, not a map"}},
      {"an entry of another kind counts as 0",
       Value::Map({{"create", Value::String("10m")}}),
       std::nullopt,
       false,
       nanoseconds(0),
       ValueMap{{"create", Nanos(nanoseconds(0))}},
       {"[WARN] Unknown type in DefaultTimeout: \"10m\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    InstanceDiff diff;
    // With a state the name goes from "old" to "n", which gives Apply an actual change to carry
    // out.
    auto planned = std::make_shared<ResourceAttrDiff>();
    planned->New = "n";
    diff.SetAttribute("name", planned);
    if (c.diff_record) diff.Meta = ValueMap{{kTimeoutsMetaKey, *c.diff_record}};
    InstanceState state;
    state.ID = "i-1";
    state.Attributes = Attrs{{"name", "old"}, {"id", "i-1"}};
    if (c.state_record) state.Meta = ValueMap{{kTimeoutsMetaKey, *c.state_record}};
    // Created afresh for each case and just before Apply, so that the messages compared are those
    // of this one call.
    support::ProcessLogCapture log;
    StateOutcome out = r.Apply(c.with_state ? &state : nullptr, &diff, nullptr);
    EXPECT_EQ(log.Messages(), c.log);
    ASSERT_OK(out.error);
    // Shows that exactly one operation ran, and guards the index below.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], c.want_seen);
    ASSERT_NE(out.state, nullptr);
    ValueMap want_meta{{"schema_version", Value::String("2")}};
    if (c.want_record) want_meta[kTimeoutsMetaKey] = Value::Map(*c.want_record);
    EXPECT_EQ(out.state->Meta, want_meta);
  }

  // Refresh takes them from the recorded state and keeps them there.
  InstanceState state;
  state.ID = "i-1";
  // Only "default" is given, so the read, having no entry of its own, sees 3 minutes.
  state.Meta = ValueMap{{kTimeoutsMetaKey, Value::Map({{"default", Nanos(minutes(3))}})}};
  seen.clear();
  StateOutcome out = r.Refresh(&state, nullptr);
  ASSERT_NE(out.state, nullptr);
  EXPECT_EQ(seen, std::vector<nanoseconds>{minutes(3)});
  // The default is spread over every operation when the record is written back: one entry goes in
  // and five come out, each of 3 minutes. That includes create, in spite of the 20 minutes
  // declared on the resource.
  ValueMap three;
  for (const char* k : {"create", "read", "update", "delete", "default"})
    three[k] = Nanos(minutes(3));
  EXPECT_EQ(out.state->Meta, (ValueMap{{"schema_version", Value::String("2")},
                                       {kTimeoutsMetaKey, Value::Map(three)}}));
}

// Refresh asks Exists first, migrates states recorded under an older
// version, and reads the migrated state.
TEST(RefreshStepsTest, ExistsThenMigrationThenRead) {
  std::vector<std::string> calls;
  std::vector<int64_t> versions;
  std::optional<bool> exists;  // nullopt: no Exists declared
  // Captured by reference in the lambdas below, so assigning to these variables changes how later
  // refreshes behave.
  Status exists_error, migrate_error;
  Resource r;
  r.Schema = {{"name", {.Type = TypeString, .Required = true}}};
  r.SchemaVersion = 2;
  // Logs the name it finds, so "read migrated" proves that the read worked on the migrated state
  // and not on the recorded one.
  r.Read = [&](ResourceData* d, void*) {
    Value name = d->Get("name");
    calls.push_back("read " + name.AsString());
    return Status::Ok();
  };
  r.MigrateState = [&](int64_t version, const InstanceState* s,
                       void*) -> Result<std::unique_ptr<InstanceState>> {
    versions.push_back(version);
    if (!migrate_error.ok()) return migrate_error;
    // The recorded state is const and belongs to the caller, so the migration changes a copy.
    auto out = s->DeepCopy();
    (*out->Attributes)["name"] = "migrated";
    return out;
  };
  auto recorded = [](std::optional<Value> version) {
    InstanceState s;
    s.ID = "i-1";
    s.Attributes = Attrs{{"name", "old"}, {"id", "i-1"}};
    if (version) s.Meta = ValueMap{{"schema_version", *version}};
    return s;
  };
  struct Case {
    const char* name;
    std::optional<Value> version;
    std::vector<int64_t> migrated_from;  // empty: not migrated
  };
  // Migration runs for versions below the resource's 2. Only text that parses counts as a version:
  // the integer 1 is taken as 0, not 1. A version of "3" is left alone rather than treated as an
  // error.
  const Case cases[] = {
      {"older text version", Value::String("1"), {1}},
      {"absent counts as 0", std::nullopt, {0}},
      {"not text counts as 0", Value::Int(1), {0}},
      {"unparsable counts as 0", Value::String("v1"), {0}},
      {"current", Value::String("2"), {}},
      {"newer", Value::String("3"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    versions.clear();
    InstanceState s = recorded(c.version);
    StateOutcome out = r.Refresh(&s, nullptr);
    ASSERT_OK(out.error);
    EXPECT_EQ(versions, c.migrated_from);
    const std::string read = c.migrated_from.empty() ? "read old" : "read migrated";
    EXPECT_EQ(calls, std::vector<std::string>{read});
    ASSERT_NE(out.state, nullptr);
    // The resource's own version is written in every case, so even a state recorded as "3" comes
    // back as "2".
    EXPECT_EQ(out.state->Meta, (ValueMap{{"schema_version", Value::String("2")}}));
  }

  // A failed migration ends the refresh before the read.
  calls.clear();
  // Stays set for the rest of the test. The later refreshes use a state at version "2", which
  // needs no migration.
  migrate_error = Status::Error("cannot migrate");
  InstanceState old = recorded(Value::String("1"));
  EXPECT_EQ(r.Refresh(&old, nullptr).error.message(), "cannot migrate");
  EXPECT_TRUE(calls.empty());

  // Exists: false drops the instance; an error comes back with the state.
  r.Exists = [&](ResourceData* d, void*) -> Result<bool> {
    calls.push_back("exists " + d->Id());
    // The error is looked at first, so it takes effect even though `exists` still holds false from
    // the step before.
    if (!exists_error.ok()) return exists_error;
    return *exists;
  };
  calls.clear();
  exists = false;
  InstanceState s = recorded(Value::String("2"));
  StateOutcome gone = r.Refresh(&s, nullptr);
  EXPECT_OK(gone.error);
  EXPECT_EQ(gone.state, nullptr);
  EXPECT_EQ(calls, std::vector<std::string>{"exists i-1"});
  calls.clear();
  exists_error = Status::Error("lookup failed");
  StateOutcome failed = r.Refresh(&s, nullptr);
  EXPECT_EQ(failed.error.message(), "lookup failed");
  EXPECT_TRUE(StatesEqual(failed.state.get(), &s));
  // The read is missing from the calls: a failed lookup ends the refresh there, and the state
  // comes back untouched.
  EXPECT_EQ(calls, std::vector<std::string>{"exists i-1"});
}

TEST(ConfigureTest, PlansTheBlockAndKeepsTheLastGoodMeta) {
  FakeOps ops;
  std::unique_ptr<Provider> p = InstanceProvider(&ops);
  ValueMap config = ProviderConfig();
  // Text is accepted for an integer setting, including the hexadecimal form: 0x1e is 16 + 14 = 30.
  config["timeout"] = Value::String("0x1e");
  ASSERT_OK(p->Configure(NewKnownBlock(config).get()));
  auto* first = static_cast<FakeClient*>(p->Meta().get());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->username, "u");
  EXPECT_EQ(first->timeout, 30);

  config["username"] = Value::String("second");
  config["timeout"] = Value::String(std::string(kUnknownValue));
  ASSERT_OK(p->Configure(NewKnownBlock(config).get()));
  // Still valid for the comparison further down only because failed configurations leave the
  // current Meta in place.
  auto* second = static_cast<FakeClient*>(p->Meta().get());
  EXPECT_EQ(second->username, "second");
  EXPECT_EQ(second->timeout, 0);  // not yet known reads as zero

  config["timeout"] = Value::Float(2.5);
  EXPECT_EQ(p->Configure(NewKnownBlock(config).get()).message(),
            "Error reading level config: ParseInt: parsing \"2.5\": invalid syntax");
  // The second way to fail: the block itself is fine, but the function refuses it.
  p->ConfigureFunc = [](ResourceData*) -> Result<MetaValue> { return Status::Error("refused"); };
  EXPECT_EQ(p->Configure(NewKnownBlock(ProviderConfig()).get()).message(), "refused");
  // Checked after both failures, a value that doesn't parse and a refusal, so neither may replace
  // the object.
  EXPECT_EQ(p->Meta().get(), second);

  // Without a function there is nothing to build, and even a null block is accepted.
  p->ConfigureFunc = nullptr;
  EXPECT_OK(p->Configure(nullptr));
}

TEST(CatalogueTest, ListingsImportDataSourcesAndUnknownTypes) {
  FakeOps ops;
  std::unique_ptr<Provider> p = InstanceProvider(&ops);
  std::vector<ResourceType> types = p->Resources();
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types[0].Name, "mireval_instance");
  EXPECT_FALSE(types[0].Importable);
  EXPECT_TRUE(p->DataSources().empty());

  Provider::ImportOutcome imported = p->ImportState(&kInfo, "i-9");
  EXPECT_TRUE(imported.states.empty());
  EXPECT_EQ(imported.error.message(), "resource mireval_instance doesn't support import");

  const InstanceInfo other{.Id = "", .ModulePath = {"root"}, .Type = "nope"};
  InstanceDiff diff;
  EXPECT_EQ(p->Diff(&other, nullptr, nullptr).error.message(), "unknown resource type: nope");
  EXPECT_EQ(p->Apply(&other, nullptr, &diff).error.message(), "unknown resource type: nope");
  EXPECT_EQ(p->Refresh(&other, nullptr).error.message(), "unknown resource type: nope");
  EXPECT_EQ(p->ImportState(&other, "x").error.message(), "unknown resource type: nope");
  // The type is a known resource here, yet the call fails, because data sources are looked up
  // separately from resources.
  EXPECT_EQ(p->ReadDataDiff(&kInfo, nullptr).error.message(),
            "unknown data source: mireval_instance");
  EXPECT_EQ(p->ReadDataApply(&kInfo, &diff).error.message(),
            "unknown data source: mireval_instance");
  // A null info is treated as an empty type name, which is why the message ends right after the
  // colon and space.
  EXPECT_EQ(p->Apply(nullptr, nullptr, nullptr).error.message(), "unknown resource type: ");
  EXPECT_TRUE(ops.calls.empty());
}

TEST(CatalogueTest, ImportableTypesCarryTheRecordAndTheirType) {
  FakeOps ops;
  std::unique_ptr<Provider> p = InstanceProvider(&ops);
  // An importer without a State function is enough: the import then yields a single state made
  // from the given identifier, with "id" as its only attribute.
  p->ResourcesMap[testing::kType].Importer = ResourceImporter{};
  EXPECT_TRUE(p->Resources()[0].Importable);
  Provider::ImportOutcome out = p->ImportState(&kInfo, "i-9");
  ASSERT_OK(out.error);
  ASSERT_EQ(out.states.size(), 1u);
  EXPECT_EQ(out.states[0]->ID, "i-9");
  EXPECT_EQ(out.states[0]->Attributes, (Attrs{{"id", "i-9"}}));
  EXPECT_EQ(out.states[0]->Ephemeral.Type, "mireval_instance");
  EXPECT_EQ(out.states[0]->Meta, kVersionOnly);

  p->ResourcesMap[testing::kType].Importer->State = [](ResourceData*, void*) {
    std::vector<std::unique_ptr<ResourceData>> none;
    // Added with push_back because an initializer list would have to copy the unique_ptr.
    none.push_back(nullptr);
    return Result<std::vector<std::unique_ptr<ResourceData>>>(std::move(none));
  };
  EXPECT_EQ(p->ImportState(&kInfo, "i-9").error.message(),
            "nil entry in ImportState results. This is always a bug with\n"
            "the resource that is being imported. Please report this as\n"
            "a bug to Terraform.");
}

TEST(StopTest, FiresOnceAndAlwaysSucceeds) {
  FakeOps ops;
  std::unique_ptr<Provider> p = InstanceProvider(&ops);
  EXPECT_FALSE(p->Stopped());
  std::shared_ptr<StopSignal> signal = p->StopContext();
  // The thread may start waiting before or after Stop is called, so the signal must stay fired for
  // late waiters. The ten-second limit turns a lost signal into a failure instead of a hang.
  std::thread waiter([&] { EXPECT_TRUE(signal->WaitFor(std::chrono::seconds(10))); });
  EXPECT_OK(p->Stop());
  waiter.join();
  EXPECT_TRUE(p->Stopped());
  ASSERT_OK(p->Configure(NewKnownBlock(ProviderConfig()).get()));
  EXPECT_OK(p->Stop());
  // Neither the configuration after the stop nor the second stop may swap the signal for a new
  // one, or holders of the old pointer would be cut off.
  EXPECT_EQ(p->StopContext(), signal);
}

}  // namespace
}  // namespace mireval::framework
