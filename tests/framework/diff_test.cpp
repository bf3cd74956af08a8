/*
 * Checks how a configuration block and a recorded state become an InstanceDiff, and which errors
 * or missing diffs come back instead. The fixture tests plan through a whole provider, while the
 * later ones call Diff on a resource or schema map directly. Results are flattened by Entries()
 * into a map of small comparable values, so one comparison catches missing, wrong and surplus
 * attributes alike. Expected maps usually start from NewInstanceEntries() and are then edited to
 * show just what a case changes. The last test covers the duration parser, whose unit syntax the
 * timeouts blocks use.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "common/log.h"
#include "framework/schema.h"
#include "framework/timeouts.h"
#include "instance_fixture.h"
#include "support/status_matchers.h"

namespace mireval::framework {
namespace {

using testing::FakeOps;
using testing::InstanceConfig;
using testing::InstanceKeys;
using testing::InstanceProvider;
using testing::NewKnownBlock;
using testing::ProviderConfig;

// Put under a key of a block's Config, this text marks the value as not yet known; Raw holds what
// was written there, such as "${var.region}".
const std::string kUnknown(kUnknownValue);

// An attribute diff in a compact form for comparisons.
struct Entry {
  // The flags default to false, so a plain change is written as {"name-v", "other"} and only
  // computed or replacing attributes spell out more. The defaulted comparison covers all four
  // fields.
  std::string old_text, new_text;
  bool computed = false;
  bool requires_new = false;
  bool operator==(const Entry&) const = default;
};

// Found by argument-dependent lookup when a comparison fails, so that gtest prints readable
// entries rather than raw bytes.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{" << e.old_text << " -> " << e.new_text << (e.computed ? " computed" : "")
            << (e.requires_new ? " requires-new" : "") << "}";
}

// Carries over just the four fields of Entry. Others, such as Sensitive and NewExtra, are lost
// here, so a test that cares about them must ask the diff itself through GetAttribute().
std::map<std::string, Entry> Entries(const InstanceDiff& d) {
  std::map<std::string, Entry> out;
  for (const auto& [k, a] : d.CopyAttributes()) {
    out[k] = Entry{a->Old, a->New, a->NewComputed, a->RequiresNew};
  }
  return out;
}

// The entries a new instance configured with InstanceConfig() plans.
std::map<std::string, Entry> NewInstanceEntries() {
  // Each configured key k goes from nothing to k + "-v", for example name from "" to "name-v". The
  // two addresses have no planned text, only the computed flag, because their values are not known
  // while planning.
  std::map<std::string, Entry> out;
  for (const std::string& k : InstanceKeys()) out[k] = Entry{"", k + "-v"};
  out["external_ip_address"] = Entry{"", "", true};
  out["internal_ip_address"] = Entry{"", "", true};
  return out;
}

// The state an apply of InstanceConfig() records.
InstanceState Recorded() {
  // The attribute texts equal those NewInstanceEntries() plans, so planning InstanceConfig()
  // against this state must find no change. Tests alter either side to provoke one.
  InstanceState s;
  s.ID = "i-100";
  // Attributes is optional and starts unset; the map has to exist before the loop below
  // dereferences it.
  s.Attributes.emplace();
  for (const std::string& k : InstanceKeys()) (*s.Attributes)[k] = k + "-v";
  (*s.Attributes)["external_ip_address"] = "198.51.100.7";
  (*s.Attributes)["internal_ip_address"] = "10.0.0.7";
  (*s.Attributes)["id"] = "i-100";
  s.Meta = std::map<std::string, Value>{{"schema_version", Value::String("1")}};
  return s;
}

class DiffTest : public ::testing::Test {
 protected:
  // A null `state` plans a new instance. The block and the info live only for this call, while the
  // outcome is returned by value.
  DiffOutcome Plan(const InstanceState* state, const ValueMap& config) {
    std::unique_ptr<ResourceConfig> block = NewKnownBlock(config);
    InstanceInfo info{.Id = "", .ModulePath = {"root"}, .Type = testing::kType};
    return provider_->Diff(&info, state, block.get());
  }

  // Must stay declared before provider_: the provider is built with a pointer to it, and members
  // are destroyed in reverse order, so the provider goes first.
  FakeOps ops_;
  std::unique_ptr<Provider> provider_ = InstanceProvider(&ops_);
};

TEST_F(DiffTest, NewInstance) {
  DiffOutcome all = Plan(nullptr, InstanceConfig());
  ASSERT_OK(all.error);
  ASSERT_NE(all.diff, nullptr);
  EXPECT_EQ(Entries(*all.diff), NewInstanceEntries());
  EXPECT_FALSE(all.diff->DestroyTainted);
  // No limits are declared or configured for this type, so Meta is left unset rather than set to
  // an empty map.
  EXPECT_FALSE(all.diff->Meta.has_value());

  ValueMap config = InstanceConfig();
  config["name"] = Value::String("");
  // These attributes are planned as text: the bool true becomes "1", not "true", and the integer
  // 8080 becomes "8080".
  config["isolated"] = Value::Bool(true);
  config["opened_port"] = Value::Int(8080);
  DiffOutcome mixed = Plan(nullptr, config);
  ASSERT_NE(mixed.diff, nullptr);
  std::map<std::string, Entry> want = NewInstanceEntries();
  want.erase("name");  // the empty text plans nothing for a new instance
  want["isolated"] = Entry{"", "1"};
  want["opened_port"] = Entry{"", "8080"};
  EXPECT_EQ(Entries(*mixed.diff), want);
}

TEST_F(DiffTest, FloatsForTextsPlanTheirShortestText) {
  struct Case {
    double configured;
    std::string planned;
  };
  // The expected texts use the fewest digits that read back as the same double, written without an
  // exponent and padded with zeros. Thus 2^64 is 18446744073709551616 exactly, but plans as
  // 18446744073709552 followed by three zeros.
  const Case cases[] = {
      {1e23, "100000000000000000000000"},
      {18446744073709551616.0, "18446744073709552000"},  // 2^64
      {1e300, "1" + std::string(300, '0')},
      {1.5, "1.5"},
      {1e-7, "0.0000001"},
      {-0.5, "-0.5"},
      {123456789.125, "123456789.125"},
      {30.0, "30"},
      {1e21, "1000000000000000000000"},
      {9007199254740994.0, "9007199254740994"},  // 2^53+2
  };
  for (const Case& tc : cases) {
    // Names the failing row, since every row reports from the same source lines.
    SCOPED_TRACE(tc.planned);
    ValueMap config = InstanceConfig();
    config["opened_port"] = Value::Float(tc.configured);
    DiffOutcome out = Plan(nullptr, config);
    ASSERT_OK(out.error);
    ASSERT_NE(out.diff, nullptr);
    EXPECT_EQ(Entries(*out.diff).at("opened_port"), (Entry{"", tc.planned}));
  }
}

TEST_F(DiffTest, NotYetKnownValuePlansItsRawText) {
  // Builds the block by hand instead of through Plan(), because Raw and Config must differ for one
  // key. The planned text comes from Raw, and the marker in Config sets the computed flag.
  std::unique_ptr<ResourceConfig> block = NewKnownBlock(InstanceConfig());
  (*block->Raw)["region_id"] = Value::String("${var.region}");
  (*block->Config)["region_id"] = Value::String(kUnknown);
  InstanceInfo info{.Id = "", .ModulePath = {"root"}, .Type = testing::kType};
  DiffOutcome out = provider_->Diff(&info, nullptr, block.get());
  ASSERT_NE(out.diff, nullptr);
  std::map<std::string, Entry> want = NewInstanceEntries();
  want["region_id"] = Entry{"", "${var.region}", true};
  EXPECT_EQ(Entries(*out.diff), want);

  // Unknown with nothing in the block as written: still planned as unknown.
  block->Raw->erase("region_id");
  out = provider_->Diff(&info, nullptr, block.get());
  ASSERT_NE(out.diff, nullptr);
  // Only the text is lost with the Raw entry; the computed flag still comes from Config, so the
  // attribute does not drop out of the plan.
  want["region_id"] = Entry{"", "", true};
  EXPECT_EQ(Entries(*out.diff), want);
}

TEST_F(DiffTest, ExistingInstance) {
  InstanceState recorded = Recorded();
  DiffOutcome same = Plan(&recorded, InstanceConfig());
  EXPECT_OK(same.error);
  EXPECT_EQ(same.diff, nullptr);  // none, not an empty diff

  ValueMap renamed = InstanceConfig();
  renamed["name"] = Value::String("other");
  DiffOutcome one = Plan(&recorded, renamed);
  ASSERT_NE(one.diff, nullptr);
  EXPECT_EQ(Entries(*one.diff), (std::map<std::string, Entry>{{"name", {"name-v", "other"}}}));
  EXPECT_FALSE(one.diff->RequiresNew());

  // Unlike for a new instance, an empty text is a real change here, because the recorded "name-v"
  // has to be cleared.
  renamed["name"] = Value::String("");
  DiffOutcome emptied = Plan(&recorded, renamed);
  ASSERT_NE(emptied.diff, nullptr);
  EXPECT_EQ(Entries(*emptied.diff), (std::map<std::string, Entry>{{"name", {"name-v", ""}}}));

  // Recorded addresses, empty or missing, never plan an entry.
  (*recorded.Attributes)["external_ip_address"] = "";
  // With one address recorded as empty and the other absent, both forms are covered by the single
  // plan below.
  recorded.Attributes->erase("internal_ip_address");
  EXPECT_EQ(Plan(&recorded, InstanceConfig()).diff, nullptr);
}

// A tainted instance is to be replaced, so attributes are listed even where old and new texts
// agree, such as name from "name-v" to "name-v". The addresses keep their recorded text as the old
// value and become computed again.
TEST_F(DiffTest, TaintedInstanceIsPlannedWhole) {
  InstanceState recorded = Recorded();
  recorded.Tainted = true;
  std::map<std::string, Entry> want;
  for (const std::string& k : InstanceKeys()) want[k] = Entry{k + "-v", k + "-v"};
  want["external_ip_address"] = Entry{"198.51.100.7", "", true};
  want["internal_ip_address"] = Entry{"10.0.0.7", "", true};

  DiffOutcome same = Plan(&recorded, InstanceConfig());
  ASSERT_NE(same.diff, nullptr);
  EXPECT_TRUE(same.diff->DestroyTainted);
  EXPECT_EQ(Entries(*same.diff), want);

  ValueMap changed = InstanceConfig();
  changed["software_id"] = Value::String("sw-2");
  DiffOutcome one = Plan(&recorded, changed);
  ASSERT_NE(one.diff, nullptr);
  // The rest of the expectation stands: a changed attribute alters its own new text and nothing
  // else in a plan that is already whole.
  want["software_id"].new_text = "sw-2";
  EXPECT_EQ(Entries(*one.diff), want);
  EXPECT_EQ(one.diff->ChangeType(), DiffChangeType::kDestroyCreate);

  // An empty identifier with no attributes plans as a new instance, the
  // taint still copied.
  InstanceState gone;
  gone.Tainted = true;
  DiffOutcome fresh = Plan(&gone, InstanceConfig());
  ASSERT_NE(fresh.diff, nullptr);
  EXPECT_TRUE(fresh.diff->DestroyTainted);
  EXPECT_EQ(Entries(*fresh.diff), NewInstanceEntries());
}

TEST_F(DiffTest, TimeoutsBlockOfATypeWithoutLimits) {
  // The rows separate the kinds of failure. "create" is a known key this type does not declare,
  // whereas "destroy" is no timeout key at all. With "10x" the bad duration is reported even
  // though "create" is unsupported too, so parsing comes ahead of that check. An integer is
  // refused for its kind.
  struct {
    ValueMap block;
    std::string error;
  } cases[] = {
      {{{"create", Value::String("10m")}},
       "[ERR] Error decoding timeout: Timeout Key (create) is not supported"},
      {{{"destroy", Value::String("10m")}},
       "[ERR] Error decoding timeout: Unsupported Timeout configuration key found (destroy)"},
      {{{"create", Value::String("10x")}},
       "[ERR] Error decoding timeout: Error parsing Timeout for (create): unknown unit \"x\" in "
       "duration \"10x\""},
      {{{"read", Value::Int(5)}},
       "[ERR] Error decoding timeout: Error parsing Timeout for (read): expected a duration text, "
       "got int"},
  };
  for (const auto& c : cases) {
    ValueMap config = InstanceConfig();
    // The block is given as a list holding one map, the shape that gets decoded; the plain text
    // used after the loop is not.
    config["timeouts"] = Value::Maps({c.block});
    DiffOutcome out = Plan(nullptr, config);
    // A decoding error leaves no partial plan behind.
    EXPECT_EQ(out.diff, nullptr);
    EXPECT_EQ(out.error.message(), c.error);
  }
  // Another shape is skipped with a warning; planning goes on.
  ValueMap config = InstanceConfig();
  config["timeouts"] = Value::String("10m");
  DiffOutcome skipped = Plan(nullptr, config);
  ASSERT_OK(skipped.error);
  EXPECT_EQ(Entries(*skipped.diff), NewInstanceEntries());
}

// The configured 1h30m replaces the declared 20 minutes for create. Read, update and delete have
// no limit of their own and take the 5-minute default, and all five end up in Meta.
TEST(ResourceDiffTest, DeclaredLimitsAreRecordedInTheDiff) {
  Resource r;
  r.Schema = {{"name", {.Type = TypeString, .Required = true}}};
  r.Timeouts =
      ResourceTimeout{.Create = std::chrono::minutes(20), .Default = std::chrono::minutes(5)};
  std::unique_ptr<ResourceConfig> block =
      NewKnownBlock({{"name", Value::String("n")},
                     {"timeouts", Value::Maps({{{"create", Value::String("1h30m")}}})}});
  DiffOutcome out = r.Diff(nullptr, block.get());
  ASSERT_OK(out.error);
  ASSERT_NE(out.diff, nullptr);
  ASSERT_TRUE(out.diff->Meta.has_value());
  // Limits are stored as 64-bit nanosecond counts. 300 seconds make 300,000,000,000, which would
  // overflow 32-bit arithmetic, hence the widening before the multiplication.
  const int64_t five_minutes = int64_t{300} * 1000000000;
  EXPECT_EQ(out.diff->Meta->at(kTimeoutsMetaKey),
            Value::Map({{"create", Value::Int(int64_t{5400} * 1000000000, ValueKind::kInt64)},
                        {"read", Value::Int(five_minutes, ValueKind::kInt64)},
                        {"update", Value::Int(five_minutes, ValueKind::kInt64)},
                        {"delete", Value::Int(five_minutes, ValueKind::kInt64)},
                        {"default", Value::Int(five_minutes, ValueKind::kInt64)}}));
  // Reads the recorded limits back, so the encoding and decoding sides have to agree: 5400 seconds
  // return as 90 minutes.
  Result<ResourceTimeout> back = DecodeTimeoutsMeta(out.diff->Meta);
  ASSERT_OK(back);
  EXPECT_EQ(back->Create, std::chrono::minutes(90));
  EXPECT_EQ(back->Read, std::chrono::minutes(5));
}

TEST(ResourceDiffTest, NoChangeWritesTheDebugLine) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Sends the process-wide log into a pipe for the one call below. The short line fits in the
  // pipe's buffer, so writing it does not wait for a reader.
  ProcessLog().SetFd(fds[1]);
  Resource r;
  r.Schema = {{"name", {.Type = TypeString, .Optional = true}}};
  DiffOutcome out = r.Diff(nullptr, nullptr);
  // Standard error is restored before the pipe's write end is closed; otherwise later log lines
  // would go to a closed descriptor, or to whatever file reuses its number.
  ProcessLog().SetFd(2);
  // With the write end closed, a missing log line makes the read return 0 and the test fail,
  // rather than wait forever.
  close(fds[1]);
  char buf[256] = {};
  // Reading one byte less than the buffer holds leaves a terminating zero for the string built
  // below.
  ssize_t n = read(fds[0], buf, sizeof(buf) - 1);
  close(fds[0]);
  EXPECT_OK(out.error);
  EXPECT_EQ(out.diff, nullptr);
  // The time prefix "YYYY/MM/DD HH:MM:SS " is 20 characters long. Its content varies, so it is
  // skipped, and this check ensures that there is something after it.
  ASSERT_GT(n, 20);
  EXPECT_EQ(std::string(buf + 20), "[DEBUG] Instance Diff is nil in Diff()\n");
}

TEST(SchemaDiffTest, ProviderAttributes) {
  FakeOps ops;
  std::unique_ptr<Provider> p = InstanceProvider(&ops);
  ValueMap config = ProviderConfig();
  // Integer attributes accept text with a base prefix and plan it in decimal: "0x1e" becomes "30".
  // The empty password plans no entry.
  config["timeout"] = Value::String("0x1e");
  config["max_retries"] = Value::Int(3);
  config["password"] = Value::String("");
  DiffOutcome out = p->Schema.Diff(nullptr, NewKnownBlock(config).get());
  ASSERT_NE(out.diff, nullptr);
  EXPECT_EQ(Entries(*out.diff),
            (std::map<std::string, Entry>{{"username", {"", "u"}},
                                          {"endpoint", {"", "https://api.example/"}},
                                          {"timeout", {"", "30"}},
                                          {"max_retries", {"", "3"}}}));

  std::unique_ptr<ResourceConfig> unknown = NewKnownBlock(config);
  (*unknown->Raw)["username"] = Value::String("${var.user}");
  (*unknown->Config)["username"] = Value::String(kUnknown);
  (*unknown->Config)["timeout"] = Value::String(kUnknown);
  out = p->Schema.Diff(nullptr, unknown.get());
  ASSERT_NE(out.diff, nullptr);
  EXPECT_EQ(Entries(*out.diff).at("username"), (Entry{"", "${var.user}", true}));
  // An unknown integer plans "0" with the computed flag, where an unknown text plans what was
  // written.
  EXPECT_EQ(Entries(*out.diff).at("timeout"), (Entry{"", "0", true}));

  config["timeout"] = Value::Float(2.0);
  out = p->Schema.Diff(nullptr, NewKnownBlock(config).get());
  ASSERT_NE(out.diff, nullptr);
  EXPECT_EQ(Entries(*out.diff).at("timeout"), (Entry{"", "2"}));

  // Floats reach an integer attribute through their text: 2.0 is written "2" and parses, while 2.5
  // is written "2.5" and fails the whole plan.
  config["timeout"] = Value::Float(2.5);
  out = p->Schema.Diff(nullptr, NewKnownBlock(config).get());
  EXPECT_EQ(out.diff, nullptr);
  EXPECT_EQ(out.error.message(),
            "Error reading level config: ParseInt: parsing \"2.5\": invalid syntax");
}

TEST(SchemaDiffTest, FloatsBeyondTheIntRangeFailPlanning) {
  // Validation lets these through; planning reads them from their text.
  struct Case {
    double configured;
    const char* error;
  };
  // The largest 64-bit integer is 9223372036854775807, so 2^63 is the first value above it. Finite
  // rows fail by range; infinity fails by syntax because its text "+Inf" has no digits.
  const Case cases[] = {
      {1e20, "ParseInt: parsing \"100000000000000000000\": value out of range"},
      {-1e20, "ParseInt: parsing \"-100000000000000000000\": value out of range"},
      {9223372036854775808.0,  // 2^63, written in its shortest form
       "ParseInt: parsing \"9223372036854776000\": value out of range"},
      {INFINITY, "ParseInt: parsing \"+Inf\": invalid syntax"},
  };
  FakeOps ops;
  std::unique_ptr<Provider> p = InstanceProvider(&ops);
  for (const Case& tc : cases) {
    ValueMap config = ProviderConfig();
    config["timeout"] = Value::Float(tc.configured);
    std::unique_ptr<ResourceConfig> block = NewKnownBlock(config);
    // Guards the premise of the test: the error must come from planning, not from a block that
    // validation had already refused.
    EXPECT_TRUE(p->Validate(block.get()).errors.empty()) << tc.error;
    DiffOutcome out = p->Schema.Diff(nullptr, block.get());
    EXPECT_EQ(out.diff, nullptr);
    EXPECT_EQ(out.error.message(), std::string("Error reading level config: ") + tc.error);
  }
}

TEST(SchemaDiffTest, FinishingByDeclaration) {
  // Each attribute exercises one declaration: a forced replacement, a plain bool, the sensitive
  // mark, a suppressed difference, a rewritten value and an optional computed value. They share
  // one schema because the forced replacement affects how the others are planned.
  SchemaMap schema = {
      {"size", {.Type = TypeInt, .Required = true, .ForceNew = true}},
      {"on", {.Type = TypeBool, .Optional = true}},
      {"secret", {.Type = TypeString, .Optional = true, .Sensitive = true}},
      {"label",
       {.Type = TypeString,
        .Optional = true,
        .DiffSuppressFunc = [](const std::string&, const std::string& o, const std::string& n,
                               ResourceData*) { return o == "A" && n == "a"; }}},
      {"upper",
       {.Type = TypeString,
        .Optional = true,
        .StateFunc =
            [](const Value& v) {
              std::string s = v.AsString();
              // The cast to unsigned char is needed because toupper is undefined for negative
              // values, which a plain char can hold.
              for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
              return s;
            }}},
      {"opt_comp", {.Type = TypeString, .Optional = true, .Computed = true}},
  };
  InstanceState s;
  s.ID = "x";
  s.Attributes = std::map<std::string, std::string>{
      {"size", "1"},    {"on", "true"},       {"secret", "s1"}, {"label", "A"},
      {"upper", "OLD"}, {"opt_comp", "kept"}, {"id", "x"}};
  // opt_comp is left out on purpose: the replacement makes it computed, while the second plan
  // below leaves it as recorded.
  std::unique_ptr<ResourceConfig> c = NewKnownBlock({{"size", Value::Int(2)},
                                                     {"on", Value::Bool(false)},
                                                     {"secret", Value::String("s2")},
                                                     {"label", Value::String("a")},
                                                     {"upper", Value::String("new")}});
  DiffOutcome out = schema.Diff(&s, c.get());
  ASSERT_OK(out.error);
  ASSERT_NE(out.diff, nullptr);
  // size forces a replacement: everything is planned as for a new instance
  // with the recorded texts as old values; the cause keeps RequiresNew. The
  // suppression saw the re-plan's empty old value, so label shows too.
  EXPECT_EQ(Entries(*out.diff), (std::map<std::string, Entry>{
                                    {"size", {"1", "2", false, true}},
                                    {"label", {"A", "a"}},
                                    {"on", {"true", "false"}},
                                    {"secret", {"s1", "s2"}},
                                    {"upper", {"OLD", "NEW"}},
                                    {"opt_comp", {"kept", "", true}},
                                }));
  EXPECT_TRUE(out.diff->GetAttribute("secret")->Sensitive);
  // New holds the rewritten "NEW", while NewExtra keeps the configured value from before StateFunc
  // ran.
  EXPECT_EQ(out.diff->GetAttribute("upper")->NewExtra, Value::String("new"));

  // Without the forced change the computed attribute keeps its recorded value.
  (*c->Config)["size"] = Value::Int(1);
  // Now size equals its recorded "1", so there is no re-plan against empty old values. The
  // suppression sees "A" and "a" and drops label.
  out = schema.Diff(&s, c.get());
  ASSERT_NE(out.diff, nullptr);
  EXPECT_EQ(Entries(*out.diff), (std::map<std::string, Entry>{
                                    {"on", {"true", "false"}},
                                    {"secret", {"s1", "s2"}},
                                    {"upper", {"OLD", "NEW"}},
                                }));
}

TEST(ParseDurationTest, Table) {
  using std::chrono::nanoseconds;
  // Covers optional signs, a missing digit on either side of the point, joined terms and both
  // encodings of the micro sign. Fractions below a nanosecond are cut off, so
  // 1.000000000000000001s is exactly one second. The last two rows are the limits of the 64-bit
  // count.
  struct {
    const char* in;
    int64_t ns;
  } ok[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"1ns", 1},
      {"1us", 1000},
      {"1\xC2\xB5s", 1000},
      {"1\xCE\xBCs", 1000},
      {"1ms", 1000000},
      {"1.5s", 1500000000},
      {".5s", 500000000},
      {"1.s", 1000000000},
      {"-1.5h", -5400000000000},
      {"1h2m3s", 3723000000000},
      {"10m", 600000000000},
      {"0.06426879125000h", 231367648500},  // exact, not rounded through a float
      {"1.000000000000000001s", 1000000000},
      {"1.0000000000000000000000000000000000000000000000000000000000000000000001h",
       3600000000000},  // many fraction digits never overflow the scale
      {"9223372036854775807ns", INT64_MAX},
      {"-9223372036854775808ns", INT64_MIN},
  };
  for (const auto& c : ok) {
    Result<nanoseconds> r = ParseDuration(c.in);
    ASSERT_OK(r) << c.in;
    EXPECT_EQ(r->count(), c.ns) << c.in;
  }
  // A number needs a unit unless it is zero, and a point needs a digit beside it. A space is taken
  // as part of the unit, hence " s". 2^63 nanoseconds is valid only with a minus sign, and
  // 3000000h, about 1.08e19 nanoseconds, exceeds the range.
  struct {
    const char* in;
    const char* error;
  } bad[] = {
      {"", "invalid duration \"\""},
      {"1", "missing unit in duration \"1\""},
      {"s", "invalid duration \"s\""},
      {".s", "invalid duration \".s\""},
      {"1d", "unknown unit \"d\" in duration \"1d\""},
      {"1 s", "unknown unit \" s\" in duration \"1 s\""},
      {"9223372036854775808ns", "invalid duration \"9223372036854775808ns\""},
      {"3000000h", "invalid duration \"3000000h\""},
      // Two terms of 2^63 each: their sum must not wrap around to 0.
      {"9223372036854775808ns9223372036854775808ns",
       "invalid duration \"9223372036854775808ns9223372036854775808ns\""},
      {"--1s", "invalid duration \"--1s\""},
  };
  for (const auto& c : bad) {
    Result<nanoseconds> r = ParseDuration(c.in);
    // Stops here if parsing succeeded, since the comparison below is only meaningful for a failed
    // result.
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.status().message(), c.error);
  }
}

}  // namespace
}  // namespace mireval::framework
