/*
 * Tests ResourceData, which answers reads for one resource by layering recorded state, config,
 * planned diff and values written during the operation, a higher layer winning over a lower one.
 * Stored texts are converted to the type the schema declares, and writes travel the other way,
 * being checked against the schema and flattened into dotted keys. State() then joins the layers
 * into a new record. The fixture owns the schema and the three sources, and a ResourceData takes
 * pointers to them, so tests fill them in first. The last test checks, without the fixture, how a
 * dotted key finds its schema.
 */
#include "framework/resource_data.h"
#include "support/status_matchers.h"

#include <gtest/gtest.h>

namespace mireval::framework {
namespace {

const std::string kUnknown(kUnknownValue);

// Old stays empty, since the reads take the earlier value from the state layer and not from the
// diff entry.
std::shared_ptr<ResourceAttrDiff> NewText(std::string v) {
  auto d = std::make_shared<ResourceAttrDiff>();
  d->New = std::move(v);
  return d;
}

// A planned value that is not known yet: the flag is set and New is left empty.
std::shared_ptr<ResourceAttrDiff> Computed() {
  auto d = std::make_shared<ResourceAttrDiff>();
  d->NewComputed = true;
  return d;
}

// A resource with one attribute of each primitive type, a list, a map and a
// set of texts, and a list of nested blocks.
class ResourceDataTest : public ::testing::Test {
 protected:
  ResourceDataTest() {
    auto text = std::make_shared<Schema>(Schema{.Type = TypeString});
    // The default of "defaulted" is a text on an integer attribute, so reading it has to go
    // through conversion. "tags" declares no element type, and its entries are handled as texts.
    schema_ = {
        {"name", {.Type = TypeString, .Required = true}},
        {"ip", {.Type = TypeString, .Computed = true}},
        {"count_n", {.Type = TypeInt, .Optional = true}},
        {"ratio", {.Type = TypeFloat, .Optional = true}},
        {"on", {.Type = TypeBool, .Optional = true}},
        {"defaulted", {.Type = TypeInt, .Optional = true, .Default = Value::String("0x20")}},
        {"list", {.Type = TypeList, .Optional = true, .Elem = text}},
        {"tags", {.Type = TypeMap, .Optional = true}},
        {"set", {.Type = TypeSet, .Optional = true, .Elem = text}},
        {"blocks",
         {.Type = TypeList,
          .Optional = true,
          .Elem = std::make_shared<Resource>(
              Resource{.Schema = SchemaMap{{"port", {.Type = TypeInt, .Optional = true}}}})}},
    };
  }

  // Fills the fixture's own state and returns its address, so the call can stand directly in a
  // constructor argument. A second call replaces the ID and all attributes.
  InstanceState* State(std::map<std::string, std::string> attrs, std::string id = "i-1") {
    state_.ID = std::move(id);
    state_.Attributes = std::move(attrs);
    return &state_;
  }

  // Reached by pointer from each ResourceData, so these members must outlive it. GoogleTest builds
  // a new fixture for each test, so changes made to them here do not leak into the next one.
  SchemaMap schema_;
  InstanceState state_;
  ResourceConfig config_;
  InstanceDiff diff_;
};

TEST_F(ResourceDataTest, NothingAnywhereReadsAsZero) {
  ResourceData d(&schema_, nullptr, nullptr, nullptr);
  EXPECT_EQ(d.Get("name"), Value::String(""));
  // The value alone cannot tell "absent" from "empty text"; the second part of GetOk says whether
  // a non-zero value was found.
  EXPECT_FALSE(d.GetOk("name").second);
  EXPECT_EQ(d.Get("count_n"), Value::Int(0));
  EXPECT_EQ(d.Get("on"), Value::Bool(false));
  // An undeclared key is not an error: Get gives no value, Read succeeds with exists false, and
  // nothing is added to read_errors.
  EXPECT_TRUE(d.Get("undeclared").is_none());
  Result<FieldReadResult> r = d.Read("undeclared", ReadLevel::kSet);
  ASSERT_OK(r);
  EXPECT_FALSE(r->exists);
  EXPECT_EQ(d.Id(), "");
  EXPECT_TRUE(d.read_errors().empty());
}

TEST_F(ResourceDataTest, LevelsMergeLowestFirst) {
  // Each attribute is given to a different set of layers: name to all three, count_n to state and
  // config, on to the state alone. Each read below therefore shows which layer answers.
  State({{"name", "from-state"}, {"count_n", "1"}, {"on", "true"}});
  config_.Config = ValueMap{{"name", Value::String("from-config")}, {"count_n", Value::Int(2)}};
  diff_.SetAttribute("name", NewText("from-diff"));
  diff_.SetAttribute("ip", Computed());
  ResourceData d(&schema_, &state_, &config_, &diff_);

  EXPECT_EQ(d.Get("name"), Value::String("from-diff"));
  EXPECT_EQ(d.Get("count_n"), Value::Int(2));     // no diff entry: the config stands
  EXPECT_EQ(d.Get("on"), Value::Bool(true));      // only the state has it
  EXPECT_EQ(d.Get("defaulted"), Value::Int(32));  // the declared default, converted
  auto [old_v, new_v] = d.GetChange("name");
  EXPECT_EQ(old_v, Value::String("from-state"));
  EXPECT_EQ(new_v, Value::String("from-diff"));
  EXPECT_TRUE(d.HasChange("name"));
  // No layer above the state mentions "on", so the old and the new reading are both true.
  EXPECT_FALSE(d.HasChange("on"));

  // The diff marks ip unknown; a write during the operation wins.
  Result<FieldReadResult> ip = d.Read("ip", ReadLevel::kDiff);
  ASSERT_OK(ip);
  EXPECT_TRUE(ip->computed);
  // An unknown value counts as not available, although the diff does have an entry for it.
  EXPECT_FALSE(d.GetOk("ip").second);
  ASSERT_OK(d.Set("ip", Value::String("10.0.0.7")));
  EXPECT_EQ(d.Get("ip"), Value::String("10.0.0.7"));
  EXPECT_TRUE(d.GetOk("ip").second);
  // GetChange reads only up to the diff, not the written values.
  EXPECT_EQ(d.GetChange("ip").second, Value::String(""));
}

TEST_F(ResourceDataTest, UnknownConfigValueKeepsRawTextForStrings) {
  // Both attributes refer to something unresolved, but only one is declared as a text. The
  // unresolved reference fits a string attribute and is kept, while an integer cannot hold "${x}".
  config_.Raw = ValueMap{{"name", Value::String("${var.n}")}, {"count_n", Value::String("${x}")}};
  config_.Config =
      ValueMap{{"name", Value::String(kUnknown)}, {"count_n", Value::String(kUnknown)}};
  ResourceData d(&schema_, nullptr, &config_, nullptr);
  Result<FieldReadResult> name = d.ReadExact("name", ReadLevel::kConfig);
  ASSERT_OK(name);
  EXPECT_TRUE(name->computed);
  EXPECT_EQ(name->value, Value::String("${var.n}"));
  Result<FieldReadResult> n = d.ReadExact("count_n", ReadLevel::kConfig);
  ASSERT_OK(n);
  EXPECT_TRUE(n->computed);
  EXPECT_EQ(n->value, Value::Int(0));  // no value, so the zero value
  // ReadExact asks for one layer and fails when that layer was not supplied, here because the diff
  // is null. Read accepts a missing layer and merges those that are present.
  EXPECT_EQ(d.ReadExact("name", ReadLevel::kDiff).status().message(), "Unknown reader level: diff");
}

TEST_F(ResourceDataTest, DiffNewExtraAndProcessedValue) {
  auto entry = NewText("stored");
  // NewExtra holds the value before processing and New the processed text. The read converts the 5
  // to the declared string type for value and reports "stored" separately as processed, the text
  // that State() later records.
  entry->NewExtra = Value::Int(5);
  diff_.SetAttribute("name", entry);
  ResourceData d(&schema_, nullptr, nullptr, &diff_);
  Result<FieldReadResult> r = d.Read("name", ReadLevel::kDiff);
  ASSERT_OK(r);
  EXPECT_EQ(r->value, Value::String("5"));
  EXPECT_EQ(r->processed, Value::String("stored"));
}

TEST_F(ResourceDataTest, StoredTextsConvertToTheDeclaredType) {
  struct Case {
    const char* key;
    const char* text;
    std::optional<Value> want;  // nullopt: a read error
  };
  // Integer texts follow their prefix, so "0x10" is 16 and "010" is octal 8. The empty text gives
  // the zero value for each type, while "1.5" for an integer, "x" for a float and "yes" for a
  // boolean are refused.
  const Case cases[] = {
      {"count_n", "0x10", Value::Int(16)}, {"count_n", "010", Value::Int(8)},
      {"count_n", "", Value::Int(0)},      {"count_n", "-7", Value::Int(-7)},
      {"count_n", "1.5", std::nullopt},    {"ratio", "2.5e1", Value::Float(25)},
      {"ratio", "", Value::Float(0)},      {"ratio", "x", std::nullopt},
      {"on", "T", Value::Bool(true)},      {"on", "", Value::Bool(false)},
      {"on", "yes", std::nullopt},         {"name", "", Value::String("")},
  };
  for (const Case& tc : cases) {
    InstanceState s;
    s.ID = "i";
    s.Attributes = std::map<std::string, std::string>{{tc.key, tc.text}};
    // Made anew for each row because read_errors accumulates; with a shared object the exact count
    // of one would hold only for the first failing row.
    ResourceData d(&schema_, &s, nullptr, nullptr);
    Value got = d.Get(tc.key);
    if (tc.want) {
      EXPECT_EQ(got, *tc.want) << tc.key << "=" << tc.text;
      EXPECT_TRUE(d.read_errors().empty()) << tc.key << "=" << tc.text;
    } else {
      // A failed read never ends the process: zero value, error kept.
      EXPECT_EQ(got, schema_[tc.key].ZeroValue()) << tc.key << "=" << tc.text;
      ASSERT_EQ(d.read_errors().size(), 1u) << tc.key << "=" << tc.text;
      // A result of 0 from rfind with start 0 means the message begins with this prefix, which
      // names the layer that failed.
      EXPECT_EQ(d.read_errors()[0].message().rfind("Error reading level state: ", 0), 0u)
          << d.read_errors()[0].message();
    }
  }
  InstanceState s;
  s.Attributes = std::map<std::string, std::string>{{"on", "yes"}};
  ResourceData d(&schema_, &s, nullptr, nullptr);
  // Read hands the error to its caller, where Get would return false and keep the error in
  // read_errors.
  EXPECT_EQ(d.Read("on", ReadLevel::kSet).status().message(),
            "Error reading level state: ParseBool: parsing \"yes\": invalid syntax");
}

TEST_F(ResourceDataTest, FailingDefaultFuncIsAReadError) {
  schema_["name"].DefaultFunc = [] { return Result<Value>(Status::Error("boom")); };
  // Present but empty, so the config layer exists and has no name, which makes the read fall back
  // to the default function.
  config_.Config = ValueMap{};
  ResourceData d(&schema_, nullptr, &config_, nullptr);
  EXPECT_EQ(d.Read("name", ReadLevel::kConfig).status().message(),
            "Error reading level config: name, error loading default: boom");
  EXPECT_EQ(d.Get("name"), Value::String(""));
  // Two reads have failed by now, but the one through Read was returned to the caller, so a single
  // error is kept.
  EXPECT_EQ(d.read_errors().size(), 1u);
}

// The diff level reads the levels below itself; their error names the level
// it came from, once.
TEST_F(ResourceDataTest, AnErrorBelowTheDiffLevelNamesItsOwnLevel) {
  // The planned "3" is valid by itself. The read still fails, because the "x" recorded in the
  // state below is converted on the way up to the diff layer.
  diff_.SetAttribute("count_n", NewText("3"));
  ResourceData d(&schema_, State({{"count_n", "x"}}), nullptr, &diff_);
  Result<FieldReadResult> read = d.ReadExact("count_n", ReadLevel::kDiff);
  EXPECT_EQ(read.status().message(),
            "Error reading level state: ParseInt: parsing \"x\": invalid syntax");
  EXPECT_EQ(read.status().code(), Status::Code::kInContext);
}

TEST_F(ResourceDataTest, SetPrimitives) {
  ResourceData d(&schema_, nullptr, nullptr, nullptr);
  struct Case {
    const char* key;
    Value v;
    const char* stored;  // null: rejected
  };
  // Floats given to an integer lose their fraction toward zero, so -2.9 is stored as -2. Float
  // texts use the shortest digits that read back the same, with an exponent for very large or
  // small values: UINT64_MAX rounds to 2^64 as a double and becomes 1.8446744073709552E+19.
  // Booleans and numbers do not convert into each other.
  const Case cases[] = {
      {"name", Value::String("web"), "web"},
      {"name", Value::Int(3), nullptr},  // no conversion between texts and numbers
      {"count_n", Value::Int(-4, ValueKind::kInt16), "-4"},
      {"count_n", Value::Uint(9, ValueKind::kUint32), "9"},
      {"count_n", Value::Float(-2.9), "-2"},
      {"count_n", Value::String("4"), nullptr},
      {"ratio", Value::Float(1.5), "1.5"},
      {"ratio", Value::Float(1e21), "1E+21"},
      {"ratio", Value::Float(1e23), "1E+23"},
      {"ratio", Value::Float(-123456.5), "-123456.5"},
      {"ratio", Value::Float(1e-5), "1E-05"},
      {"ratio", Value::Uint(UINT64_MAX), "1.8446744073709552E+19"},
      {"ratio", Value::Int(3), "3"},
      {"ratio", Value::Bool(true), nullptr},
      {"on", Value::Bool(true), "true"},
      {"on", Value::Int(1), nullptr},
      {"ip", Value(), ""},  // no value stores the empty text
  };
  for (const Case& tc : cases) {
    // The rows share one object, so a rejected write may find an earlier value in place. Name
    // holds "web" when the integer 3 is refused, and must hold it afterwards; comparing optionals
    // also covers a key that was never written.
    std::optional<std::string> before;
    if (auto it = d.written().find(tc.key); it != d.written().end()) before = it->second;
    Status st = d.Set(tc.key, tc.v);
    EXPECT_EQ(st.ok(), tc.stored != nullptr) << tc.key << ": " << st.message();
    auto it = d.written().find(tc.key);
    if (tc.stored) {
      ASSERT_NE(it, d.written().end()) << tc.key;
      EXPECT_EQ(it->second, tc.stored) << tc.key;
    } else {
      // Checks the start of the message only, since the rest depends on the kinds involved. The
      // key comes first so that the reader can tell which attribute was refused.
      EXPECT_EQ(st.message().rfind(std::string(tc.key) + ": expected type '", 0), 0u)
          << st.message();
      std::optional<std::string> after;
      if (it != d.written().end()) after = it->second;
      EXPECT_EQ(after, before) << tc.key;  // nothing stored
    }
  }
  EXPECT_TRUE(d.GetOk("ip").first == Value::String(""));
  EXPECT_FALSE(d.GetOk("ip").second);  // exists, but the zero value
}

TEST_F(ResourceDataTest, FailedSetKeepsThePreviousReading) {
  State({{"name", "old"}});
  ResourceData d(&schema_, &state_, nullptr, nullptr);
  EXPECT_FALSE(d.Set("name", Value::Int(1)).ok());
  EXPECT_EQ(d.Get("name"), Value::String("old"));
  // Setting no value is a real write. It stores the empty text, which hides the recorded "old",
  // whereas the refused integer above left that reading alone.
  ASSERT_OK(d.Set("name", Value()));
  EXPECT_EQ(d.Get("name"), Value::String(""));
  Result<FieldReadResult> r = d.Read("name", ReadLevel::kSet);
  // Tells a written empty text apart from an attribute found nowhere: both read as "", but this
  // one exists.
  EXPECT_TRUE(r->exists);
}

TEST_F(ResourceDataTest, SetAddressErrors) {
  ResourceData d(&schema_, nullptr, nullptr, nullptr);
  // An unknown name and a path below a plain text are both invalid addresses. Parts of a list, map
  // or set do have an address, but can be written only through the whole collection, which keeps
  // the count key in step with the elements.
  EXPECT_EQ(d.Set("nope", Value::String("x")).message(),
            "Invalid address to set: []string{\"nope\"}");
  EXPECT_EQ(d.Set("name.x", Value::String("x")).message(),
            "Invalid address to set: []string{\"name\", \"x\"}");
  EXPECT_EQ(d.Set("list.0", Value::String("x")).message(), "list.0: can only set full list");
  EXPECT_EQ(d.Set("tags.a", Value::String("x")).message(), "tags.a: can only set full map");
  EXPECT_EQ(d.Set("set.1", Value::String("x")).message(), "set.1: can only set full set");
  EXPECT_TRUE(d.written().empty());
}

TEST_F(ResourceDataTest, WholeCollectionsAreFlattened) {
  ResourceData d(&schema_, nullptr, nullptr, nullptr);
  ASSERT_OK(d.Set("list", Value::StringList({"a", "b", "c"})));
  // Goes from three elements to one, so list.1 and list.2 must be removed along with the new
  // count. Left behind, they would be stale entries beyond the count of 1.
  ASSERT_OK(d.Set("list", Value::List({Value::String("x")})));  // replaces all elements
  ASSERT_OK(d.Set("tags", Value::Strings({{"k", "v"}, {"a.b", "w"}})));
  ASSERT_OK(d.Set("blocks", Value::Maps({{{"port", Value::Int(80)}}, {}})));
  // The second "p" is a duplicate and is dropped, so the stored count is 2 and not 3.
  ASSERT_OK(d.Set("set", Value::StringList({"p", "q", "p"})));
  // A copy, because operator[] inserts missing keys and must not touch the object's own data. For
  // the same reason the absent list.1 is tested with count, which adds nothing.
  FlatMap w = d.written();
  EXPECT_EQ(w["list.#"], "1");
  EXPECT_EQ(w["list.0"], "x");
  EXPECT_EQ(w.count("list.1"), 0u);
  EXPECT_EQ(w["tags.%"], "2");
  // The dot in the map key "a.b" is kept as it is, so the flat key looks like a deeper path
  // although tags has just one level.
  EXPECT_EQ(w["tags.a.b"], "w");
  EXPECT_EQ(w["blocks.#"], "2");
  EXPECT_EQ(w["blocks.0.port"], "80");
  // The second block was given without a port, yet the field still gets a key with an empty text.
  EXPECT_EQ(w["blocks.1.port"], "");
  EXPECT_EQ(w["set.#"], "2");
  EXPECT_EQ(w.size(), 11u);  // list 2, tags 3, blocks 3, set 3
  // Element keys read back through their declarations.
  EXPECT_EQ(d.Get("list.0"), Value::String("x"));
  EXPECT_EQ(d.Get("list.#"), Value::Int(1));
  EXPECT_EQ(d.Get("blocks.0.port"), Value::Int(80));
  // A bad element fails the whole write and keeps the earlier one.
  EXPECT_EQ(d.Set("list", Value::List({Value::String("ok"), Value::Int(1)})).message(),
            "list.1: expected type 'string', got unconvertible type 'int'");
  // Element 0 of the refused list was valid, but "ok" was not stored: a list is written completely
  // or not at all.
  EXPECT_EQ(d.Get("list.0"), Value::String("x"));
  // Reading a whole collection is refused clearly, never answered wrongly.
  EXPECT_EQ(d.Get("list"), Value::List({}));
  ASSERT_FALSE(d.read_errors().empty());
  EXPECT_NE(d.read_errors().back().message().find("not supported"), std::string::npos);
}

TEST_F(ResourceDataTest, IdentifierConnInfoTypeAndFlags) {
  State({{"name", "n"}}, "rec-1");
  state_.Ephemeral.ConnInfo = std::map<std::string, std::string>{{"host", "h"}};
  ResourceData d(&schema_, &state_, nullptr, nullptr);
  EXPECT_EQ(d.Id(), "rec-1");
  EXPECT_EQ(d.ConnInfo(), state_.Ephemeral.ConnInfo);
  // Changes the ID on the object's working copy, so an empty ID here leaves the caller's recorded
  // state as it was.
  d.SetId("");
  EXPECT_EQ(d.Id(), "");
  EXPECT_EQ(state_.ID, "rec-1");  // the recorded state is never written
  d.SetConnInfo({{"host", "other"}});
  d.SetType("mireval_instance");
  EXPECT_EQ(d.ConnInfo()->at("host"), "other");
  // The type and the connection info land in the working state's Ephemeral part, and the host in
  // the recorded state remains "h".
  EXPECT_EQ(d.working_state().Ephemeral.Type, "mireval_instance");
  EXPECT_EQ(state_.Ephemeral.ConnInfo->at("host"), "h");

  EXPECT_FALSE(d.IsNewResource());
  d.MarkNewResource();
  EXPECT_TRUE(d.IsNewResource());

  d.SetPartial("name");  // ignored while partial mode is off
  EXPECT_TRUE(d.partial_keys().empty());
  d.Partial(true);
  d.SetPartial("name");
  EXPECT_EQ(d.partial_keys().size(), 1u);
  // Leaving partial mode forgets the registered keys, so a later switch back on starts with none.
  d.Partial(false);
  EXPECT_TRUE(d.partial_keys().empty());

  // Goes around the schema: the key is not declared and the text is not checked or converted, so
  // the caller answers for both.
  d.UnsafeSetFieldRaw("anything.#", "not checked");
  EXPECT_EQ(d.written().at("anything.#"), "not checked");
}

TEST_F(ResourceDataTest, Timeouts) {
  ResourceData d(&schema_, nullptr, nullptr, nullptr);
  // With nothing configured, 20 minutes is the fallback.
  EXPECT_EQ(d.Timeout("create"), std::chrono::minutes(20));
  d.SetTimeouts(
      ResourceTimeout{.Create = std::chrono::minutes(5), .Default = std::chrono::minutes(7)});
  // The operation name is matched without regard to case. Names with no limit of their own,
  // including unknown ones, take Default, here 7 minutes.
  EXPECT_EQ(d.Timeout("CREATE"), std::chrono::minutes(5));
  EXPECT_EQ(d.Timeout("delete"), std::chrono::minutes(7));
  EXPECT_EQ(d.Timeout("other"), std::chrono::minutes(7));
  // Replaces the whole earlier set, including its Default of 7 minutes, which is why "update" is
  // back at 20.
  d.SetTimeouts(ResourceTimeout{.Read = std::chrono::seconds(3)});
  EXPECT_EQ(d.Timeout("read"), std::chrono::seconds(3));
  EXPECT_EQ(d.Timeout("update"), std::chrono::minutes(20));
}

TEST_F(ResourceDataTest, StateTakesEachAttributeFromTheHighestSource) {
  // "stale" and "id" are both undeclared in the schema, but the resulting state drops the first
  // and contains the second.
  State({{"name", "rec-name"},
         {"count_n", "1"},
         {"on", "true"},
         {"ip", "198.51.100.1"},
         {"stale", "x"},
         {"id", "i-1"}});
  state_.Tainted = true;
  state_.Meta = ValueMap{{"other", Value::String("dropped")}};
  auto upper = NewText("NAME");  // what a state function made of "name"
  upper->NewExtra = Value::String("name");
  diff_.SetAttribute("name", upper);
  diff_.SetAttribute("count_n", NewText("2"));
  diff_.SetAttribute("ip", Computed());

  ResourceData d(&schema_, &state_, nullptr, &diff_);
  // Built anew from the current layers at each call, so the ip written further down shows up in
  // the next call.
  std::unique_ptr<InstanceState> s = d.State();
  ASSERT_NE(s, nullptr);
  // The planned New text is stored, not the configured value before the
  // state function; the not-yet-known ip is left out; undeclared recorded
  // keys and other Meta entries are not carried over.
  EXPECT_EQ(s->Attributes,
            (FlatMap{{"name", "NAME"}, {"count_n", "2"}, {"on", "true"}, {"id", "i-1"}}));
  EXPECT_TRUE(s->Tainted);
  EXPECT_FALSE(s->Meta.has_value());
  ASSERT_OK(d.Set("ip", Value::String("10.0.0.9")));
  EXPECT_EQ(d.State()->Attributes->at("ip"), "10.0.0.9");

  // Partial mode: only registered keys see the diff and the writes.
  ResourceData partial(&schema_, &state_, nullptr, &diff_);
  partial.Partial(true);
  partial.SetPartial("count_n");
  ASSERT_OK(partial.Set("on", Value::Bool(false)));
  ASSERT_OK(partial.Set("ip", Value::String("10.0.0.9")));
  EXPECT_EQ(partial.State()->Attributes, (FlatMap{{"name", "rec-name"},
                                                  {"count_n", "2"},
                                                  {"on", "true"},
                                                  {"ip", "198.51.100.1"},
                                                  {"id", "i-1"}}));

  partial.SetId("");
  // A resource without an ID does not exist, so no record is produced even though attributes are
  // still available.
  EXPECT_EQ(partial.State(), nullptr);
}

TEST(SchemaForKeyTest, Addresses) {
  auto text = std::make_shared<Schema>(Schema{.Type = TypeString});
  SchemaMap m{{"a", {.Type = TypeString, .Optional = true}},
              {"l", {.Type = TypeList, .Optional = true, .Elem = text}},
              {"m", {.Type = TypeMap, .Optional = true}},
              {"b",
               {.Type = TypeList,
                .Optional = true,
                .Elem = std::make_shared<Resource>(
                    Resource{.Schema = SchemaMap{{"x", {.Type = TypeBool, .Optional = true}}}})}}};
  // Returns the address of the schema in the map itself, so the pointer is good only as long as
  // the map and that entry are.
  EXPECT_EQ(SchemaForKey(m, "a"), &m["a"]);
  // Any index leads to the shared element schema, because the lookup sees declarations and not
  // data; whether a fourth element exists is not its concern.
  EXPECT_EQ(SchemaForKey(m, "l.3"), text.get());
  // Count keys are not declared anywhere, yet they resolve to an integer schema, which lets "l.#"
  // and "m.%" be read like ordinary attributes.
  EXPECT_EQ(SchemaForKey(m, "l.#")->Type, TypeInt);
  EXPECT_EQ(SchemaForKey(m, "m.%")->Type, TypeInt);
  EXPECT_EQ(SchemaForKey(m, "m.k")->Type, TypeString);
  EXPECT_EQ(SchemaForKey(m, "b.0.x")->Type, TypeBool);
  // A block as a whole has no schema of its own, only its fields do, so the key must go on to a
  // declared name such as "b.0.x". The undeclared "b.0.y" and a path below the plain text "a" give
  // null as well, and callers must check for it.
  EXPECT_EQ(SchemaForKey(m, "b.0"), nullptr);
  EXPECT_EQ(SchemaForKey(m, "a.b"), nullptr);
  EXPECT_EQ(SchemaForKey(m, "zz"), nullptr);
  EXPECT_EQ(SchemaForKey(m, "b.0.y"), nullptr);
}

}  // namespace
}  // namespace mireval::framework
