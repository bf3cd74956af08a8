/*
 * Builds planned changes by hand, without a plug-in or a service, and checks how an action is
 * chosen and how a plan is printed. Attr makes the difference of one attribute, DiffOf gathers
 * several into a diff, and Change joins a diff with the state from Recorded under the address
 * mireval_instance.web. Change takes the action as given, so the choice itself is covered only by
 * the first test, through ActionOf. The tests after it compare rendered text, and the last one
 * converts a stored instance to the framework's state and back.
 */
#include "driver/plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mireval::driver {
namespace {

using framework::InstanceDiff;
using framework::InstanceState;
using framework::ResourceAttrDiff;

// With computed set, the new value is not known before the apply, and the renderer prints "(known
// after apply)" in its place. Tests set further flags, such as RequiresNew or Sensitive, through
// the returned pointer.
std::shared_ptr<ResourceAttrDiff> Attr(std::string old_text, std::string new_text,
                                       bool computed = false) {
  auto attr = std::make_shared<ResourceAttrDiff>();
  attr->Old = std::move(old_text);
  attr->New = std::move(new_text);
  attr->NewComputed = computed;
  return attr;
}

// Destroy and DestroyTainted keep their defaults. A test that needs one sets it on the result
// before handing the diff on.
std::unique_ptr<InstanceDiff> DiffOf(framework::AttrDiffMap attrs) {
  auto diff = std::make_unique<InstanceDiff>();
  diff->Attributes = std::move(attrs);
  return diff;
}

// A recorded instance as a create leaves it.
std::unique_ptr<InstanceState> Recorded(bool tainted = false) {
  auto state = std::make_unique<InstanceState>();
  state->ID = "i-1";
  // Other tests depend on there being exactly six attributes: the rows of a destroy and the
  // numbers of hidden attributes are counted from them.
  state->Attributes = std::map<std::string, std::string>{{"id", "i-1"},
                                                         {"name", "web-1"},
                                                         {"opened_port", "8080"},
                                                         {"isolated", "1"},
                                                         {"external_ip_address", "203.0.113.5"},
                                                         {"internal_ip_address", "10.0.0.5"}};
  state->Tainted = tainted;
  return state;
}

// Takes over both the state and the diff. The state is null for a creation and the diff is null
// when there is nothing to do.
PlannedChange Change(Action action, std::unique_ptr<InstanceState> prior,
                     std::unique_ptr<InstanceDiff> diff) {
  PlannedChange c;
  c.type = "mireval_instance";
  c.name = "web";
  c.action = action;
  c.prior = std::move(prior);
  c.diff = std::move(diff);
  return c;
}

TEST(PlanTest, ActionFollowsTheDiffAndTheRecordedState) {
  // The diffs named destroy_and_replace and forces_new share this attribute, so RequiresNew has to
  // be set once only.
  auto forcing = Attr("a", "b");
  forcing->RequiresNew = true;
  // The name stays "web-1", so no value changes here and DestroyTainted alone has to lead to a
  // replacement.
  auto tainted = DiffOf({{"name", Attr("web-1", "web-1")}});
  tainted->DestroyTainted = true;
  // Carries both a destroy and an attribute that forces a new instance. The expected action is a
  // replacement, so RequiresNew must not be lost behind Destroy.
  auto destroy_and_replace = DiffOf({{"name", forcing}});
  destroy_and_replace->Destroy = true;
  const auto recorded = Recorded();
  const auto recorded_tainted = Recorded(true);
  // A state without an ID stands for no instance, so it must lead to a creation just as a null
  // state does.
  const auto empty_id = std::make_unique<InstanceState>();
  const auto empty = DiffOf({});
  const auto create = DiffOf({{"name", Attr("", "x")}});
  const auto update = DiffOf({{"name", Attr("web-1", "x")}});
  const auto destroy = DestroyDiff();
  const auto forces_new = DiffOf({{"name", forcing}});
  // The rows hold plain pointers into the objects above, which own the states and diffs and must
  // outlive the table.
  struct Case {
    const char* what;
    const InstanceState* prior;
    const InstanceDiff* diff;
    Action want;
  } cases[] = {
      {"no diff", recorded.get(), nullptr, Action::kNone},
      {"empty diff", recorded.get(), empty.get(), Action::kNone},
      {"new instance", nullptr, create.get(), Action::kCreate},
      {"state with empty ID", empty_id.get(), create.get(), Action::kCreate},
      {"one change", recorded.get(), update.get(), Action::kUpdate},
      {"destroy", recorded.get(), destroy.get(), Action::kDestroy},
      {"tainted", recorded_tainted.get(), tainted.get(), Action::kReplace},
      {"forces new", recorded.get(), forces_new.get(), Action::kReplace},
      {"destroy that forces new", recorded.get(), destroy_and_replace.get(), Action::kReplace},
  };
  for (const Case& c : cases) EXPECT_EQ(ActionOf(c.prior, c.diff), c.want) << c.what;
}

// The identifier is not in the diff, yet it gets a row, since a new instance has none until the
// apply. Names are padded to the longest one shown, external_ip_address with 19 characters, so
// that the equals signs line up.
TEST(PlanTest, CreateShowsEveryPlannedValueAndUnknownsAsKnownAfterApply) {
  PlannedChange c = Change(Action::kCreate, nullptr,
                           DiffOf({{"name", Attr("", "web-1")},
                                   {"opened_port", Attr("", "8080")},
                                   {"external_ip_address", Attr("", "", true)}}));
  EXPECT_EQ(RenderChange(c),
            "  # mireval_instance.web will be created\n"
            "  + resource \"mireval_instance\" \"web\" {\n"
            "      + external_ip_address = (known after apply)\n"
            "      + id                  = (known after apply)\n"
            "      + name                = \"web-1\"\n"
            "      + opened_port         = \"8080\"\n"
            "    }\n");
}

// The identifier is shown without a mark, to tell which instance is meant. Of six recorded
// attributes id and name are printed, which leaves 4 hidden, and the padding follows the printed
// names only.
TEST(PlanTest, UpdateShowsOnlyTheChangeAndCountsTheRest) {
  PlannedChange c = Change(Action::kUpdate, Recorded(), DiffOf({{"name", Attr("web-1", "web-2")}}));
  EXPECT_EQ(RenderChange(c),
            "  # mireval_instance.web will be updated in-place\n"
            "  ~ resource \"mireval_instance\" \"web\" {\n"
            "        id   = \"i-1\"\n"
            "      ~ name = \"web-1\" -> \"web-2\"\n"
            "        # (4 unchanged attributes hidden)\n"
            "    }\n");
}

TEST(PlanTest, DestroyListsTheRecordedAttributes) {
  // DestroyDiff takes no arguments, so the values in the rows can come only from the recorded
  // state.
  std::string text = RenderChange(Change(Action::kDestroy, Recorded(), DestroyDiff()));
  EXPECT_EQ(text.substr(0, text.find('\n')), "  # mireval_instance.web will be destroyed");
  EXPECT_NE(text.find("  - resource \"mireval_instance\" \"web\" {\n"), std::string::npos);
  EXPECT_NE(text.find("      - id                  = \"i-1\" -> null\n"), std::string::npos);
  EXPECT_NE(text.find("      - name                = \"web-1\" -> null\n"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);  // header, open, 6 rows, close
}

// The identifier is absent from the diff but must still be shown as changing, because the
// replacement gets a new one. Three of six attributes have rows, so name, isolated and
// internal_ip_address make up the 3 hidden ones.
TEST(PlanTest, TaintedReplacementShowsNewIdentifierAndAddresses) {
  auto diff = DiffOf({{"name", Attr("web-1", "web-1")},
                      {"opened_port", Attr("8080", "9090")},
                      {"external_ip_address", Attr("203.0.113.5", "", true)}});
  diff->DestroyTainted = true;
  std::string text = RenderChange(Change(Action::kReplace, Recorded(true), std::move(diff)));
  EXPECT_NE(text.find("  # mireval_instance.web is tainted, so must be replaced\n"
                      "-/+ resource \"mireval_instance\" \"web\" {\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("~ external_ip_address = \"203.0.113.5\" -> (known after apply)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("~ id                  = \"i-1\" -> (known after apply)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("~ opened_port         = \"8080\" -> \"9090\"\n"), std::string::npos);
  EXPECT_EQ(text.find("name"), std::string::npos) << "unchanged name must be hidden";
  EXPECT_NE(text.find("# (3 unchanged attributes hidden)"), std::string::npos) << text;
}

// Quotes, newlines and tabs are printed as two-character escapes, which keeps each attribute on
// one line. A sensitive value must not appear anywhere in the text, so the whole output is
// searched for it.
TEST(PlanTest, ValuesAreQuotedWithEscapesAndSensitiveOnesHidden) {
  auto secret = Attr("", "hunter2");
  secret->Sensitive = true;
  PlannedChange c = Change(Action::kCreate, nullptr,
                           DiffOf({{"name", Attr("", "a \"b\"\n\tc")}, {"token", secret}}));
  std::string text = RenderChange(c);
  EXPECT_NE(text.find("+ name  = \"a \\\"b\\\"\\n\\tc\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("+ token = (sensitive value)\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
}

TEST(PlanTest, PlanHasLegendForUsedSymbolsAndSummary) {
  std::vector<PlannedChange> changes;
  changes.push_back(Change(Action::kCreate, nullptr, DiffOf({{"name", Attr("", "a")}})));
  // A change with no action is part of the list but must add nothing to the legend or to the
  // counts.
  changes.push_back(Change(Action::kNone, Recorded(), nullptr));
  auto tainted = DiffOf({});
  tainted->DestroyTainted = true;
  changes.push_back(Change(Action::kReplace, Recorded(true), std::move(tainted)));
  std::string text = RenderPlan(changes);
  EXPECT_NE(text.find("  + create\n-/+ destroy and then create replacement\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("update in-place"), std::string::npos);
  // A replacement counts on both sides: one creation and one replacement give 2 to add, and the
  // replacement alone gives 1 to destroy.
  EXPECT_EQ(RenderSummary(changes), "Plan: 2 to add, 0 to change, 1 to destroy.");
  // The summary has 42 characters and its newline makes 43, so this checks that nothing follows it
  // in the plan.
  EXPECT_EQ(text.substr(text.size() - 43), "Plan: 2 to add, 0 to change, 1 to destroy.\n");

  changes.push_back(Change(Action::kUpdate, Recorded(), DiffOf({{"name", Attr("a", "b")}})));
  // With the update and this destroy added, the counts become 1 to change and 2 to destroy, while
  // 2 to add stays.
  changes.push_back(Change(Action::kDestroy, Recorded(), DestroyDiff()));
  EXPECT_EQ(RenderSummary(changes), "Plan: 2 to add, 1 to change, 2 to destroy.");
}

// A list whose changes all have no action must read the same as an empty list, without legend or
// summary.
TEST(PlanTest, NothingToDoSaysSo) {
  std::vector<PlannedChange> changes;
  changes.push_back(Change(Action::kNone, Recorded(), nullptr));
  EXPECT_EQ(RenderPlan(changes), "No changes. Your infrastructure matches the configuration.\n");
  EXPECT_EQ(RenderPlan({}), "No changes. Your infrastructure matches the configuration.\n");
}

TEST(PlanTest, StoredInstanceTravelsAsStateAndBack) {
  StoredInstance stored;
  stored.type = "mireval_instance";
  stored.name = "web";
  stored.id = "i-9";
  stored.attributes = {{"id", "i-9"}, {"name", ""}};
  stored.meta = ValueMap{{"schema_version", Value::String("1")}};
  stored.tainted = true;
  std::unique_ptr<InstanceState> state = ToInstanceState(stored);
  EXPECT_EQ(state->ID, "i-9");
  EXPECT_TRUE(state->Tainted);
  // The type and the name are passed in again beside the state, and the comparison covers the
  // whole stored instance, including meta and the tainted mark.
  EXPECT_EQ(FromInstanceState("mireval_instance", "web", *state), stored);
}

}  // namespace
}  // namespace mireval::driver
