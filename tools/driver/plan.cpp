/*
 * Turns the plug-in's diffs into the plan a user reads, and converts instances between their
 * stored form and the records that travel. ActionOf classifies a diff against the recorded state;
 * the rendering functions rely on the action kept in each PlannedChange and do not derive it
 * again. RenderPlan takes one block per change from RenderChange, which builds rows suited to the
 * action, sorts them by key and aligns them, and closes with the counts from RenderSummary.
 */
#include "driver/plan.h"

#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

namespace mireval::driver {

using framework::InstanceDiff;
using framework::InstanceState;
using framework::ResourceAttrDiff;

// The order of the tests matters. An empty or null diff is ruled out first, so the later calls
// have a diff to work on. A diff that both destroys and requires a new instance is no plain
// destroy: with a recorded state it falls through to kReplace, without one to kCreate. A plain
// destroy is settled before the prior state is looked at, so it stays kDestroy even when that
// state is null.
Action ActionOf(const InstanceState* prior, const InstanceDiff* diff) {
  if (framework::DiffEmpty(diff)) return Action::kNone;
  bool requires_new = diff->RequiresNew();
  if ((diff->GetDestroy() || diff->GetDestroyDeposed()) && !requires_new) return Action::kDestroy;
  if (framework::StateEmpty(prior)) return Action::kCreate;
  if (requires_new) return Action::kReplace;
  return Action::kUpdate;
}

std::unique_ptr<InstanceDiff> DestroyDiff() {
  auto diff = std::make_unique<InstanceDiff>();
  diff->Destroy = true;
  return diff;
}

std::unique_ptr<InstanceState> ToInstanceState(const StoredInstance& stored) {
  auto state = std::make_unique<InstanceState>();
  state->ID = stored.id;
  state->Attributes = stored.attributes;
  state->Meta = stored.meta;
  state->Tainted = stored.tainted;
  return state;
}

StoredInstance FromInstanceState(const std::string& type, const std::string& name,
                                 const InstanceState& state) {
  StoredInstance stored;
  stored.type = type;
  stored.name = name;
  stored.id = state.ID;
  // Absent attributes are stored as an empty map, so after a round trip they come back present but
  // empty; meta keeps that distinction.
  if (state.Attributes) stored.attributes = *state.Attributes;
  stored.meta = state.Meta;
  stored.tainted = state.Tainted;
  return stored;
}

namespace {

constexpr char kKnownAfterApply[] = "(known after apply)";
constexpr char kSensitive[] = "(sensitive value)";

// JSON quoting escapes line feeds and quotes, so a value stays on its one row. The replace handler
// substitutes invalid UTF-8, where the default handler would throw.
std::string Quote(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One attribute line: its marker ('+', '~', '-' or ' ' for unchanged).
struct Row {
  char mark;
  std::string key;
  std::string value;
  std::string note;
};

std::string NewText(const ResourceAttrDiff& attr) {
  // Tested before Sensitive: a sensitive value that is not yet known reads as known after apply.
  if (attr.NewComputed) return kKnownAfterApply;
  if (attr.Sensitive) return kSensitive;
  return Quote(attr.New);
}

std::string OldText(const ResourceAttrDiff& attr) {
  return attr.Sensitive ? kSensitive : Quote(attr.Old);
}

// Returns a reference without copying, so the result is valid only as long as `prior` is; the
// static empty map covers a null state or absent attributes.
const std::map<std::string, std::string>& PriorAttributes(const InstanceState* prior) {
  static const std::map<std::string, std::string> kNone;
  return prior != nullptr && prior->Attributes ? *prior->Attributes : kNone;
}

std::vector<Row> CreateRows(const framework::AttrDiffMap& attrs) {
  std::vector<Row> rows;
  for (const auto& [key, attr] : attrs) {
    if (!attr || attr->NewRemoved) continue;
    rows.push_back({'+', key, NewText(*attr), ""});
  }
  // A new instance gets its id from the apply, so the row is added even when the diff does not
  // mention one.
  if (!attrs.count("id")) rows.push_back({'+', "id", kKnownAfterApply, ""});
  return rows;
}

std::vector<Row> DestroyRows(const InstanceState* prior) {
  std::vector<Row> rows;
  for (const auto& [key, value] : PriorAttributes(prior)) {
    rows.push_back({'-', key, Quote(value) + " -> null", ""});
  }
  // With no recorded attributes the id alone still shows what is going away.
  if (rows.empty() && prior != nullptr)
    rows.push_back({'-', "id", Quote(prior->ID) + " -> null", ""});
  return rows;
}

// Rows of an in-place update or a replacement; `hidden` counts the recorded
// attributes that do not change.
std::vector<Row> ChangeRows(const InstanceState& prior, const framework::AttrDiffMap& attrs,
                            bool replace, int* hidden) {
  const auto& recorded = PriorAttributes(&prior);
  std::vector<Row> rows;
  // The id row comes from the recorded state only when the diff has no entry for it; otherwise the
  // loop below makes the row, and the id is never listed twice.
  if (replace && !attrs.count("id")) {
    rows.push_back({'~', "id", Quote(prior.ID) + " -> " + kKnownAfterApply, ""});
  } else if (!attrs.count("id")) {
    rows.push_back({' ', "id", Quote(prior.ID), ""});
  }
  // Starts with the id, which has its row either way and must not count as hidden.
  std::set<std::string> shown = {"id"};
  for (const auto& [key, attr] : attrs) {
    if (!attr) continue;
    const bool forces = attr->RequiresNew;
    std::string note = forces ? "# forces replacement" : "";
    // The first case that fits wins. A key with Old "a" and New "b" reaches the last branch and
    // shows "a" -> "b"; a key that is not recorded and has an empty Old is an addition, even if
    // its new value is still unknown.
    if (attr->NewRemoved) {
      rows.push_back({'-', key, OldText(*attr) + " -> null", note});
    } else if (!recorded.count(key) && attr->Old.empty()) {
      rows.push_back({'+', key, NewText(*attr), note});
    } else if (attr->Old == attr->New && !attr->NewComputed) {
      // Skipping here also bypasses the insert into `shown`, which is what makes a recorded
      // attribute count as hidden below. One that forces replacement is kept, since its note
      // explains the action.
      if (!forces) continue;  // unchanged: counted among the hidden ones
      rows.push_back({' ', key, OldText(*attr), note});
    } else {
      rows.push_back({'~', key, OldText(*attr) + " -> " + NewText(*attr), note});
    }
    shown.insert(key);
  }
  *hidden = 0;
  for (const auto& [key, value] : recorded) {
    if (!shown.count(key)) ++*hidden;
  }
  return rows;
}

std::string Header(const PlannedChange& change) {
  const std::string address = change.Address();
  switch (change.action) {
    case Action::kCreate:
      return "# " + address + " will be created";
    case Action::kUpdate:
      return "# " + address + " will be updated in-place";
    case Action::kDestroy:
      return "# " + address + " will be destroyed";
    case Action::kReplace:
      // Reads the diff without a null check: a kReplace change must carry one, as it does when the
      // action came from ActionOf.
      if (change.diff->GetDestroyTainted())
        return "# " + address + " is tainted, so must be replaced";
      return "# " + address + " must be replaced";
    case Action::kNone:
      break;
  }
  return "";
}

const char* Symbol(Action action) {
  switch (action) {
    case Action::kCreate:
      return "  +";
    case Action::kUpdate:
      return "  ~";
    case Action::kDestroy:
      return "  -";
    case Action::kReplace:
      return "-/+";
    case Action::kNone:
      break;
  }
  return "   ";
}

}  // namespace

std::string RenderChange(const PlannedChange& change) {
  if (change.action == Action::kNone) return "";
  const framework::AttrDiffMap attrs =
      change.diff ? change.diff->CopyAttributes() : framework::AttrDiffMap();
  std::vector<Row> rows;
  int hidden = 0;
  switch (change.action) {
    case Action::kCreate:
      rows = CreateRows(attrs);
      break;
    case Action::kDestroy:
      rows = DestroyRows(change.prior.get());
      break;
    default: {
      // ChangeRows takes a reference, so an empty state serves when an update or replacement has
      // no prior.
      InstanceState none;
      rows = ChangeRows(change.prior ? *change.prior : none, attrs,
                        change.action == Action::kReplace, &hidden);
    }
  }
  // Restores one order after the id row was added apart from the rest. Keys are unique within a
  // block, so the unstable sort still gives a fixed result.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
  size_t width = 0;
  for (const Row& row : rows) width = std::max(width, row.key.size());

  std::string out = "  " + Header(change) + "\n";
  out += std::string(Symbol(change.action)) + " resource " + Quote(change.type) + " " +
         Quote(change.name) + " {\n";
  for (const Row& row : rows) {
    out += "      ";
    out += row.mark;
    // Pads each key to the longest one: beside "name" (width 4), "id" gets two extra spaces so
    // that the equals signs line up.
    out += " " + row.key + std::string(width - row.key.size(), ' ') + " = " + row.value;
    if (!row.note.empty()) out += " " + row.note;
    out += "\n";
  }
  if (hidden > 0) {
    out += "        # (" + std::to_string(hidden) + " unchanged attribute" +
           (hidden == 1 ? "" : "s") + " hidden)\n";
  }
  out += "    }\n";
  return out;
}

// One create, one update and one replacement give 2 to add, 1 to change, 1 to destroy.
std::string RenderSummary(const std::vector<PlannedChange>& changes) {
  int add = 0, change = 0, destroy = 0;
  for (const PlannedChange& c : changes) {
    switch (c.action) {
      case Action::kCreate:
        ++add;
        break;
      case Action::kUpdate:
        ++change;
        break;
      case Action::kDestroy:
        ++destroy;
        break;
      case Action::kReplace:
        ++add;
        ++destroy;
        break;
      case Action::kNone:
        break;
    }
  }
  return "Plan: " + std::to_string(add) + " to add, " + std::to_string(change) + " to change, " +
         std::to_string(destroy) + " to destroy.";
}

std::string RenderPlan(const std::vector<PlannedChange>& changes) {
  std::set<Action> used;
  for (const PlannedChange& c : changes) {
    if (c.action != Action::kNone) used.insert(c.action);
  }
  if (used.empty()) {
    return "No changes. Your infrastructure matches the configuration.\n";
  }
  std::string out = "Resource actions are indicated with the following symbols:\n";
  // An array rather than a map, so the legend keeps this order whatever the order of the changes.
  const std::pair<Action, const char*> legend[] = {
      {Action::kCreate, "  + create\n"},
      {Action::kUpdate, "  ~ update in-place\n"},
      {Action::kDestroy, "  - destroy\n"},
      {Action::kReplace, "-/+ destroy and then create replacement\n"},
  };
  for (const auto& [action, line] : legend) {
    if (used.count(action)) out += line;
  }
  out += "\nThe following actions will be performed:\n\n";
  for (const PlannedChange& c : changes) {
    std::string block = RenderChange(c);
    if (!block.empty()) out += block + "\n";
  }
  out += RenderSummary(changes) + "\n";
  return out;
}

}  // namespace mireval::driver
