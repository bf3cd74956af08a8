/*
 * Checks the config block, diff and state records through their public functions. Dotted keys are
 * looked up segment by segment in nested values, with a retry on the joined rest of the key, and
 * ResourceConfig::Get builds on that lookup: it reads Config, but answers from Raw when the value
 * found holds the unknown marker. The diff tests classify changes, copy diffs and compare a
 * planned diff with a later one, and the state tests fold a diff into a state. SampleConfig feeds
 * the lookup and config tests, while Attr builds the entries for the diff and state tests. Null
 * records go through free functions such as DiffEmpty and StatesEqual.
 */
#include "framework/records.h"
#include "support/status_matchers.h"

#include <gtest/gtest.h>

namespace mireval::framework {
namespace {

// Held as a std::string so that it can serve directly as a map key, a list element and an expected
// attribute text.
const std::string kUnknown(kUnknownValue);

Value Strs(std::vector<std::string> v) { return Value::StringList(std::move(v)); }

// A block with a list holding the marker, a known list, a map with a dotted
// literal key and a resolved text.
ResourceConfig SampleConfig() {
  ResourceConfig c;
  // Raw has no entry for tags, nested or deep. A computed answer is looked up here, so the tests
  // that read values from Raw stay with ports, name and the whole map.
  c.Raw = ValueMap{
      {"ports", Value::String("${var.ports}")},
      {"names", Value::List({Value::String("a"), Value::String("b"), Value::String("c")})},
      {"name", Value::String("${var.name}")},
  };
  // The marker sits in exactly two places, ports.1 and deep.list.0.k. The empty-key test relies on
  // this: erasing ports and deep leaves a block with no unknown part.
  c.Config = ValueMap{
      {"ports", Value::List({Value::String("80"), Value::String(kUnknown)})},
      {"names", Value::List({Value::String("a"), Value::String("b"), Value::String("c")})},
      {"tags", Value::Map({{"a.b", Value::String("dotted")}, {"c", Value::String("plain")}})},
      {"nested", Value::Map({{"inner", Value::Map({{"x.y", Value::Int(7)}})}})},
      {"name", Value::String("web")},
      {"deep", Value::Map({{"list", Value::Maps({{{"k", Value::String(kUnknown)}}})}})},
  };
  // Names the second element of ports, the one that holds the marker. The list is zero-based, so
  // index 1 is the entry after "80".
  c.ComputedKeys = {"ports.1"};
  return c;
}

// Follows each key from the root map. For "nested.inner.x.y" the walk reaches inner, finds no
// member "x", then tries the remaining segments joined as "x.y" and gets 7. For "nested.inner.x.z"
// the same retry looks for "x.z" and finds nothing.
TEST(LookupDottedTest, Table) {
  ResourceConfig c = SampleConfig();
  struct Case {
    const char* key;
    std::optional<Value> want;
  };
  const Case cases[] = {
      {"name", Value::String("web")},
      {"names.#", Value::Int(3)},
      {"ports.#", Value::String(kUnknown)},  // a marker element makes the count unknown
      {"names.1", Value::String("b")},
      {"names.0x2", Value::String("c")},  // hexadecimal index
      {"names.02", Value::String("c")},   // octal index
      {"names.3", std::nullopt},          // index not below the count
      {"names.x", std::nullopt},
      {"tags.a.b", Value::String("dotted")},  // text reached with segments left: joined retry
      {"tags.c", Value::String("plain")},
      {"tags.zz", std::nullopt},            // missing last segment
      {"nested.inner.x.y", Value::Int(7)},  // missing middle segment: joined retry
      {"nested.inner.x.z", std::nullopt},
      {"missing", std::nullopt},  // missing first segment
      {"missing.a.b", std::nullopt},
      {"name.x", std::nullopt},  // text under the root map: retry "name.x" fails
      {"deep.list.0.k", Value::String(kUnknown)},
      {"deep.list.0", Value::Map({{"k", Value::String(kUnknown)}})},  // an element of a map list
      {"deep.list.#", Value::Int(1)},
      {"deep.list.1", std::nullopt},
      {"names.1.x", std::nullopt},  // a text inside a list has no members
      {"names.#.x", std::nullopt},
      {"nested.inner", Value::Map({{"x.y", Value::Int(7)}})},
      {"nested.inner.x.y.z", std::nullopt},
  };
  for (const Case& tc : cases) {
    // A want of nullopt matches only an absent answer, so a lookup that returned an empty text or
    // a zero in place of "not found" would fail here.
    EXPECT_EQ(LookupDotted(c.Config, tc.key), tc.want) << tc.key;
  }
  // The empty key yields the whole map.
  EXPECT_EQ(LookupDotted(c.Config, ""), Value::Map(*c.Config));
  // An absent map is accepted and answers like a map without the key, so callers need not test for
  // presence first.
  EXPECT_EQ(LookupDotted(std::nullopt, "a"), std::nullopt);
}

TEST(LookupDottedTest, PrimitiveListsAndStringMaps) {
  // These collections hold plain strings and integers instead of Value objects, so the lookup has
  // to wrap what it finds. The integer list is declared 16 bits wide to show which kind the
  // wrapped element gets.
  ValueMapField m = ValueMap{{"l", Strs({"x", kUnknown})},
                             {"i", Value::IntList({4, 5}, ValueKind::kInt16List)},
                             {"s", Value::Strings({{"k", "v"}, {"a.b", "w"}})}};
  // One marker among two elements is enough: the count comes back as the marker, not as 2.
  EXPECT_EQ(LookupDotted(m, "l.#"), Value::String(kUnknown));
  EXPECT_EQ(LookupDotted(m, "i.#"), Value::Int(2));
  // An element keeps the width of its list, kInt16, whereas the count of the same list is a
  // default-kind integer.
  EXPECT_EQ(LookupDotted(m, "i.1"), Value::Int(5, ValueKind::kInt16));
  EXPECT_EQ(LookupDotted(m, "s.k"), Value::String("v"));
  // Only a map from text to arbitrary values serves the joined-key retry
  // through a text; a missing middle segment retries in any map.
  EXPECT_EQ(LookupDotted(m, "s.a.b"), Value::String("w"));
  EXPECT_EQ(LookupDotted(m, "s.k.x"), std::nullopt);
  EXPECT_EQ(LookupDotted(m, "s.zz"), std::nullopt);
  // The list has two elements, so 1 is the last valid index and 2 is already out of range.
  EXPECT_EQ(LookupDotted(m, "i.2"), std::nullopt);
  EXPECT_EQ(LookupDotted(m, "i.0.x"), std::nullopt);
  // The lookup returns the marker like any other text. Replacing it with the Raw value is the work
  // of ResourceConfig::Get, not of LookupDotted.
  EXPECT_EQ(LookupDotted(m, "l.0x1"), Value::String(kUnknown));
}

TEST(LookupDottedTest, MapsInsideAListOfMaps) {
  // The first row holds both "a" and "a.b". Key "rows.0.a.b" first meets the text "t" at "a" with
  // "b" still left, and must then go back to that row's map and try "a.b" to reach "v".
  ValueMapField m =
      ValueMap{{"rows", Value::Maps({{{"a", Value::String("t")}, {"a.b", Value::String("v")}},
                                     {{"n", Value::Map({{"p.q", Value::Int(1)}})}}})}};
  EXPECT_EQ(LookupDotted(m, "rows.0.a"), Value::String("t"));
  EXPECT_EQ(LookupDotted(m, "rows.0.a.b"), Value::String("v"));  // joined retry through a text
  EXPECT_EQ(LookupDotted(m, "rows.1.n.p.q"), Value::Int(1));     // joined retry at a missing part
  EXPECT_EQ(LookupDotted(m, "rows.1.zz"), std::nullopt);
  EXPECT_EQ(LookupDotted(m, "rows.#"), Value::Int(2));
}

// Compares addresses, not contents. An answer that refers into the block stays usable only while
// the block lives and that value is not erased or replaced, so callers must not keep it across
// such changes.
TEST(LookupDottedTest, FoundValuesReferIntoTheBlock) {
  ResourceConfig c = SampleConfig();
  const ValueMap& config = *c.Config;
  struct Case {
    const char* key;
    const Value* held;  // null: a value made for the answer
  };
  // The last three have no Value object in the block to refer to: a count is calculated, an
  // element of a map list is stored as a ValueMap, and the empty key stands for the whole map.
  // They have to be built for the answer.
  const Case cases[] = {
      {"name", &config.at("name")},
      {"nested.inner", &config.at("nested").AsMap().at("inner")},
      {"tags.a.b", &config.at("tags").AsMap().at("a.b")},
      {"names.1", &config.at("names").AsList()[1]},
      {"deep.list.0.k", &config.at("deep").AsMap().at("list").AsMapList()[0].at("k")},
      {"names.#", nullptr},
      {"deep.list.0", nullptr},
      {"", nullptr},
  };
  for (const Case& tc : cases) {
    std::optional<FoundValue> found = LookupDotted(c.Config, tc.key);
    ASSERT_TRUE(found.has_value()) << tc.key;
    EXPECT_EQ(found->held(), tc.held != nullptr) << tc.key;
    if (tc.held != nullptr) {
      // The first star opens the optional and the second the FoundValue, which leaves the address
      // of the Value itself.
      EXPECT_EQ(&**found, tc.held) << tc.key;
    }
  }
  // A value not yet known answers from Raw, in place there.
  bool computed = false;
  std::optional<FoundValue> ports = c.Get("ports", &computed);
  EXPECT_TRUE(computed);
  ASSERT_TRUE(ports.has_value());
  EXPECT_EQ(&**ports, &c.Raw->at("ports"));
  // The flag is still true from the ports call, so this also shows that Get writes false for a
  // known value and does not merely leave the flag alone.
  std::optional<FoundValue> name = c.Get("name", &computed);
  EXPECT_FALSE(computed);
  EXPECT_EQ(&**name, &config.at("name"));
}

TEST(ResourceConfigTest, ComputedValuesAnswerFromRaw) {
  ResourceConfig c = SampleConfig();
  EXPECT_TRUE(c.IsComputed("ports"));
  EXPECT_EQ(c.Get("ports"), Value::String("${var.ports}"));
  // The count key of a list with an unknown element is unknown; Raw holds
  // the list as one reference text, so the count is not found there.
  EXPECT_TRUE(c.IsComputed("ports.#"));
  EXPECT_EQ(c.Get("ports.#"), std::nullopt);
  // An unknown key counts as set even though Get has nothing to return for it, so IsSet must not
  // be replaced by a test on the result of Get.
  EXPECT_TRUE(c.IsSet("ports.#"));
  EXPECT_FALSE(c.IsComputed("names.#"));
  EXPECT_EQ(c.Get("names.#"), Value::Int(3));
  EXPECT_TRUE(c.IsComputed("deep"));  // marker inside a list of maps inside a map
  EXPECT_FALSE(c.IsComputed("name"));
  EXPECT_EQ(c.Get("name"), Value::String("web"));
  // GetRaw reads the unresolved text even though name is already known, where Get returned "web".
  EXPECT_EQ(c.GetRaw("name"), Value::String("${var.name}"));
  // The whole block holds a marker, so the empty key answers from Raw too.
  EXPECT_EQ(c.Get(""), Value::Map(*c.Raw));
  // With both marker holders gone the whole map is known, and the empty key switches from Raw to
  // Config.
  c.Config->erase("ports");
  c.Config->erase("deep");
  EXPECT_EQ(c.Get(""), Value::Map(*c.Config));
}

TEST(ResourceConfigTest, MarkerAsMapKeyCountsAsUnknown) {
  ResourceConfig c;
  // ComputedKeys stays empty here, so the answers below must come from scanning the values,
  // including map keys and the texts of a string map.
  c.Config = ValueMap{{"m", Value::Map({{kUnknown, Value::String("v")}})},
                      {"n", Value()},
                      {"s", Value::Strings({{"k", kUnknown}})}};
  EXPECT_TRUE(c.IsComputed("m"));
  EXPECT_TRUE(c.IsComputed("s"));
  EXPECT_FALSE(c.IsComputed("n"));  // a present key with no value is not computed
  EXPECT_TRUE(c.IsSet("n"));
  // A near-miss of the marker (case folded) is a plain text.
  c.Config = ValueMap{{"x", Value::String("74d93920-ed26-11e3-ac10-0800200c9a66")}};
  EXPECT_FALSE(c.IsComputed("x"));
}

TEST(ResourceConfigTest, IsSetAndCheckSet) {
  EXPECT_FALSE(ConfigIsSet(nullptr, "username"));
  ResourceConfig c;
  c.Config = ValueMap{{"password", Value::String("")}};
  // Presence decides, not content: an empty password is still set.
  EXPECT_TRUE(ConfigIsSet(&c, "password"));
  std::vector<Status> errs = c.CheckSet({"username"});
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].message(), "username must be set");
  // The errors follow the order of the arguments, b before a, and skip password because it is
  // present.
  errs = c.CheckSet({"b", "password", "a"});
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[0].message(), "b must be set");
  EXPECT_EQ(errs[1].message(), "a must be set");
}

TEST(ResourceConfigTest, EqualAndDeepCopy) {
  ResourceConfig a = SampleConfig();
  a.ComputedKeys = {"x", "a"};
  std::unique_ptr<ResourceConfig> b = a.DeepCopy();
  // Same keys in another order: equality treats ComputedKeys as a set of names, so the reordering
  // must not make the blocks differ.
  b->ComputedKeys = {"a", "x"};
  EXPECT_TRUE(ConfigsEqual(&a, b.get()));
  (*b->Config)["name"] = Value::String("other");
  EXPECT_FALSE(ConfigsEqual(&a, b.get()));
  EXPECT_EQ((*a.Config)["name"], Value::String("web"));  // the copy is independent
  EXPECT_TRUE(ConfigsEqual(nullptr, nullptr));
  EXPECT_FALSE(ConfigsEqual(&a, nullptr));
  EXPECT_EQ(DeepCopyConfig(nullptr), nullptr);
}

// Builds one diff entry. It is returned as a shared pointer because a diff stores its entries by
// reference, which the sharing tests depend on.
std::shared_ptr<ResourceAttrDiff> Attr(std::string old_v, std::string new_v, bool computed = false,
                                       bool removed = false, bool requires_new = false) {
  auto d = std::make_shared<ResourceAttrDiff>();
  d->Old = std::move(old_v);
  d->New = std::move(new_v);
  d->NewComputed = computed;
  d->NewRemoved = removed;
  d->RequiresNew = requires_new;
  return d;
}

// Each row sets the flags on a fresh diff. Destroying a deposed object outranks a forcing
// attribute, giving kDestroy although RequiresNew is true. Otherwise a forcing attribute gives
// kCreate, or kDestroyCreate once destroy is set too. Taint alone counts as requiring a new
// resource and also gives kDestroyCreate.
TEST(InstanceDiffTest, ChangeTypes) {
  struct Case {
    const char* name;
    bool destroy, deposed, tainted, attr, attr_requires_new;
    bool empty, requires_new;
    DiffChangeType want;
  };
  const Case cases[] = {
      {"nothing", false, false, false, false, false, true, false, DiffChangeType::kNone},
      {"tainted only", false, false, true, false, false, false, true,
       DiffChangeType::kDestroyCreate},
      {"destroy only", true, false, false, false, false, false, false, DiffChangeType::kDestroy},
      {"deposed only", false, true, false, false, false, false, false, DiffChangeType::kDestroy},
      {"forcing attribute", false, false, false, true, true, false, true, DiffChangeType::kCreate},
      {"forcing attribute and destroy", true, false, false, true, true, false, true,
       DiffChangeType::kDestroyCreate},
      {"forcing attribute and deposed", false, true, false, true, true, false, true,
       DiffChangeType::kDestroy},
      {"plain attribute", false, false, false, true, false, false, false, DiffChangeType::kUpdate},
  };
  for (const Case& tc : cases) {
    InstanceDiff d;
    d.SetDestroy(tc.destroy);
    d.SetDestroyDeposed(tc.deposed);
    d.SetTainted(tc.tainted);
    if (tc.attr) d.SetAttribute("a", Attr("1", "2", false, false, tc.attr_requires_new));
    EXPECT_EQ(d.Empty(), tc.empty) << tc.name;
    EXPECT_EQ(d.RequiresNew(), tc.requires_new) << tc.name;
    EXPECT_EQ(d.ChangeType(), tc.want) << tc.name;
  }
  // A null diff reads as "no change", so both helpers can be called before any null check.
  EXPECT_TRUE(DiffEmpty(nullptr));
  EXPECT_FALSE(DiffRequiresNew(nullptr));
}

TEST(InstanceDiffTest, AttributeAccessorsShareReferences) {
  InstanceDiff d;
  // No attribute map exists yet. The accessors report a null entry and a length of zero, and the
  // first SetAttribute creates the map.
  EXPECT_EQ(d.GetAttribute("a"), nullptr);
  EXPECT_EQ(d.GetAttributesLen(), 0u);
  auto a = Attr("", "x");
  d.SetAttribute("a", a);
  d.SetAttribute("b", Attr("", "y"));
  EXPECT_EQ(d.GetAttributesLen(), 2u);
  EXPECT_EQ(d.GetAttribute("a"), a);
  AttrDiffMap copy = d.CopyAttributes();
  // CopyAttributes copies the map but not the entries, so changing an entry through the copy also
  // changes the diff. DeepCopy is the one to use for independent entries.
  EXPECT_EQ(copy["a"], a);  // same reference
  d.DelAttribute("a");
  EXPECT_EQ(d.GetAttributesLen(), 1u);
  EXPECT_EQ(copy.size(), 2u);  // the copied map is independent of the diff
}

TEST(InstanceDiffTest, CopiesAreIndependentAndEqual) {
  InstanceDiff d;
  d.SetAttribute("a", Attr("", "x"));
  d.Meta = ValueMap{{"k", Value::String("v")}};
  d.SetDestroy(true);
  std::unique_ptr<InstanceDiff> deep = d.DeepCopy();
  // Unlike DeepCopy, Copy returns a Result, so its status has to be checked before the pointer is
  // used.
  Result<std::unique_ptr<InstanceDiff>> copy = d.Copy();
  ASSERT_OK(copy);
  EXPECT_TRUE(DiffsEqual(&d, deep.get()));
  EXPECT_TRUE(DiffsEqual(&d, copy->get()));
  // Writes through the copy's own entry pointer. Had DeepCopy shared entries as CopyAttributes
  // does, the original would now read "changed" as well.
  deep->GetAttribute("a")->New = "changed";
  EXPECT_EQ(d.GetAttribute("a")->New, "x");
  EXPECT_FALSE(DiffsEqual(&d, deep.get()));
  EXPECT_FALSE(DiffsEqual(&d, nullptr));
  EXPECT_TRUE(DiffsEqual(nullptr, nullptr));
}

TEST(InstanceDiffTest, Same) {
  InstanceDiff planned;
  planned.SetAttribute("name", Attr("", "web"));
  planned.SetAttribute("ip", Attr("", "", /*computed=*/true));
  InstanceDiff again;
  again.SetAttribute("name", Attr("", "web"));
  again.SetAttribute("ip", Attr("", "10.0.0.1"));
  EXPECT_TRUE(planned.Same(&again).first);

  again.SetAttribute("name", Attr("", "db"));
  auto [same, reason] = planned.Same(&again);
  EXPECT_FALSE(same);
  EXPECT_NE(reason.find("name"), std::string::npos);

  InstanceDiff destroy;
  destroy.SetDestroy(true);
  EXPECT_FALSE(planned.Same(&destroy).first);
  EXPECT_FALSE(planned.Same(nullptr).first);
  EXPECT_TRUE(DiffsSame(nullptr, nullptr).first);
}

TEST(ResourceAttrDiffTest, Empty) {
  EXPECT_TRUE(Attr("a", "a")->Empty());
  // An entry is empty when Old equals New and neither flag is set; the two lines below keep the
  // texts equal, so the flag alone makes the difference.
  EXPECT_FALSE(Attr("a", "b")->Empty());
  EXPECT_FALSE(Attr("a", "a", true)->Empty());
  EXPECT_FALSE(Attr("a", "a", false, true)->Empty());
}

TEST(InstanceStateTest, MergeDiffOnAbsentState) {
  InstanceDiff d;
  d.SetAttribute("ip", Attr("", "", /*computed=*/true));
  // A null state is merged as an empty one. The computed entry has no text yet, so the marker is
  // stored under ip to show that its value is still to come.
  std::unique_ptr<InstanceState> s = MergeDiff(nullptr, &d);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->ID, "");
  EXPECT_EQ(*s->Attributes, (std::map<std::string, std::string>{{"ip", kUnknown}}));
  // The merge creates the Meta and ConnInfo maps even with nothing to put in them, so code working
  // on the result can use them directly.
  EXPECT_TRUE(s->Meta.has_value());
  EXPECT_TRUE(s->Ephemeral.ConnInfo.has_value());
}

TEST(InstanceStateTest, MergeDiffAppliesEveryEntryAndKeepsTheRest) {
  InstanceState s;
  s.ID = "i-1";
  // One attribute for each outcome: "a" is overwritten with 2, "gone" is dropped by its removal
  // entry, and "keep" has no entry and stays. The diff adds "new" beside them.
  s.Attributes = std::map<std::string, std::string>{{"a", "1"}, {"gone", "x"}, {"keep", "k"}};
  s.Meta = ValueMap{{"schema_version", Value::String("1")}};
  s.Tainted = true;
  InstanceDiff d;
  d.SetAttribute("a", Attr("1", "2"));
  d.SetAttribute("gone", Attr("x", "", false, /*removed=*/true));
  d.SetAttribute("new", Attr("", "n"));
  std::unique_ptr<InstanceState> m = s.MergeDiff(&d);
  EXPECT_EQ(*m->Attributes,
            (std::map<std::string, std::string>{{"a", "2"}, {"keep", "k"}, {"new", "n"}}));
  EXPECT_EQ(m->ID, "i-1");
  EXPECT_TRUE(m->Tainted);
  EXPECT_EQ(m->Meta, s.Meta);
  EXPECT_EQ(s.Attributes->at("a"), "1");  // the receiver is untouched
  // No diff: a copy with the maps made present.
  std::unique_ptr<InstanceState> same = s.MergeDiff(nullptr);
  EXPECT_TRUE(StatesEqual(same.get(), &s));
}

TEST(InstanceStateTest, EmptyEqualSet) {
  InstanceState s;
  s.Attributes = std::map<std::string, std::string>{{"a", "1"}};
  // The ID alone decides whether a state exists, so it is empty here despite its attribute and
  // stops being empty once ID is "x".
  EXPECT_TRUE(s.Empty());  // attributes do not make a state exist
  EXPECT_TRUE(StateEmpty(nullptr));
  s.ID = "x";
  EXPECT_FALSE(StateEmpty(&s));

  std::unique_ptr<InstanceState> c = s.DeepCopy();
  EXPECT_TRUE(StatesEqual(&s, c.get()));
  (*c->Attributes)["a"] = "2";
  EXPECT_FALSE(StatesEqual(&s, c.get()));
  EXPECT_EQ(s.Attributes->at("a"), "1");
  // A fresh copy before each change keeps the differences apart: first the taint flag alone, then
  // Meta alone, must make the states unequal.
  c = s.DeepCopy();
  c->Tainted = true;
  EXPECT_FALSE(StatesEqual(&s, c.get()));
  c = s.DeepCopy();
  c->Meta = ValueMap{{"k", Value::Int(1)}};
  EXPECT_FALSE(StatesEqual(&s, c.get()));
  EXPECT_TRUE(StatesEqual(nullptr, nullptr));
  EXPECT_FALSE(StatesEqual(&s, nullptr));

  InstanceState t;
  // At this point c still carries the Meta entry written above, so Set has to copy more than the
  // ID and the attributes.
  t.Set(*c);
  EXPECT_TRUE(StatesEqual(&t, c.get()));
  EXPECT_EQ(t.Ephemeral, c->Ephemeral);
}

}  // namespace
}  // namespace mireval::framework
