#ifndef MIREVAL_TOOLS_DRIVER_PLAN_H_
#define MIREVAL_TOOLS_DRIVER_PLAN_H_

#include <memory>
#include <string>
#include <vector>

#include "driver/state_file.h"
#include "framework/records.h"

namespace mireval::driver {

// What applying a planned change does to one instance.
enum class Action { kNone, kCreate, kUpdate, kDestroy, kReplace };

// One instance of the plan. `prior` is the recorded state (null when there is
// none); `diff` is what goes to Apply (null for kNone).
struct PlannedChange {
  std::string type;
  std::string name;
  Action action = Action::kNone;
  std::unique_ptr<framework::InstanceState> prior;
  std::unique_ptr<framework::InstanceDiff> diff;

  std::string Address() const { return type + "." + name; }
};

// The action for a plugin-planned diff against a recorded state (both may be
// null): no diff or an empty one is kNone; a destroy that needs no new
// instance kDestroy; no recorded instance kCreate; a diff that requires a new
// instance kReplace; anything else kUpdate.
Action ActionOf(const framework::InstanceState* prior, const framework::InstanceDiff* diff);

// The diff the host sends to destroy an instance: Destroy set, nothing else.
std::unique_ptr<framework::InstanceDiff> DestroyDiff();

// Conversions between the stored form and the record that travels. The
// ephemeral part is never stored: it comes back empty.
std::unique_ptr<framework::InstanceState> ToInstanceState(const StoredInstance& stored);
StoredInstance FromInstanceState(const std::string& type, const std::string& name,
                                 const framework::InstanceState& state);

// The text shown for one change, attribute by attribute, e.g.
//
//   # mireval_instance.web will be updated in-place
//   ~ resource "mireval_instance" "web" {
//         id   = "i-1"
//       ~ name = "web-1" -> "web-2"
//         # (9 unchanged attributes hidden)
//     }
//
// Values not known before apply read "(known after apply)"; sensitive values
// "(sensitive value)". Empty for kNone.
std::string RenderChange(const PlannedChange& change);

// "Plan: <a> to add, <c> to change, <d> to destroy." (a replacement counts
// as one to add and one to destroy).
std::string RenderSummary(const std::vector<PlannedChange>& changes);

// The whole plan: the legend of the symbols in use, every change in order and
// the summary; or the no-changes message when nothing would change.
std::string RenderPlan(const std::vector<PlannedChange>& changes);

}  // namespace mireval::driver

#endif  // MIREVAL_TOOLS_DRIVER_PLAN_H_
