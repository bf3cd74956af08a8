// Apply: the provider finds the resource type; the resource decides which
// operation runs (Delete, Create, Update), over which ResourceData, and what
// state the host stores afterwards. An operation's error is returned beside
// the state its ResourceData holds, so an instance whose identifier was set
// before a failure stays recorded.

#include "framework/schema.h"

#include <memory>
#include <optional>

#include "common/log.h"
#include "framework/operation.h"
#include "framework/resource_data.h"
#include "framework/timeouts.h"

namespace mireval::framework {
namespace {

// The limits recorded in the diff, else in the recorded state; decoding
// failures are logged, never returned.
ResourceTimeout RecordedTimeouts(const InstanceState* state, const InstanceDiff& diff) {
  if (HasTimeoutsMeta(diff.Meta)) return DecodeTimeoutsMetaLogged(diff.Meta);
  if (state == nullptr) {
    Log("[DEBUG] No meta timeoutkey found in Apply()");
  } else if (HasTimeoutsMeta(state->Meta)) {
    return DecodeTimeoutsMetaLogged(state->Meta);
  }
  return ResourceTimeout{};
}

// The destroy step of a destroy or a replacement: Delete when an instance
// is recorded. A failing Delete ends the apply with the state it left.
std::optional<StateOutcome> DestroyRecorded(const Resource& r, const InstanceState& recorded,
                                            ResourceData* d, void* meta) {
  if (recorded.ID.empty()) return std::nullopt;
  Status st = r.Delete ? r.Delete(d, meta) : Status::Error("Delete is not implemented");
  if (!st.ok()) {
    StateOutcome out{d->State(), std::move(st)};
    AddSchemaVersion(r, &out);
    return out;
  }
  d->SetId("");
  return std::nullopt;
}

}  // namespace

StateOutcome Provider::Apply(const InstanceInfo* info, const InstanceState* state,
                             const InstanceDiff* diff) {
  const Resource* r = FindNamed(ResourcesMap, info);
  if (r == nullptr) return {nullptr, UnknownResourceType(info)};
  // The shared reference is held for the whole operation, so a concurrent
  // Configure cannot free the meta value underneath.
  MetaValue meta = Meta();
  return r->Apply(state, diff, meta.get());
}

StateOutcome Resource::Apply(const InstanceState* state, const InstanceDiff* diff,
                             void* meta) const {
  const InstanceDiff no_changes;
  if (diff == nullptr) diff = &no_changes;
  auto d = std::make_unique<ResourceData>(&Schema, state, nullptr, diff);
  const ResourceTimeout timeouts = RecordedTimeouts(state, *diff);
  d->SetTimeouts(timeouts);
  const InstanceState none;
  const InstanceState& recorded = state != nullptr ? *state : none;

  if (diff->GetDestroy() || DiffRequiresNew(diff)) {
    if (std::optional<StateOutcome> failed = DestroyRecorded(*this, recorded, d.get(), meta)) {
      return std::move(*failed);
    }
    if (!DiffRequiresNew(diff)) return {nullptr, Status::Ok()};
    d = std::make_unique<ResourceData>(&Schema, nullptr, nullptr, diff);
    d->SetTimeouts(timeouts);
  }
  StateOutcome out;
  if (d->Id().empty()) {
    d->MarkNewResource();
    out = RunOperation(Create, "Create", d.get(), meta);
  } else if (!Update) {
    out = {recorded.DeepCopy(), Status::Error("doesn't support update")};
  } else {
    out = RunOperation(Update, "Update", d.get(), meta);
  }
  AddSchemaVersion(*this, &out);
  return out;
}

}  // namespace mireval::framework
