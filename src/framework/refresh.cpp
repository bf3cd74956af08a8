// Refresh: the provider finds the resource type; the resource asks Exists,
// migrates a state recorded under an older schema version, and reads the
// instance anew. A null state or an empty identifier calls nothing.

#include "framework/schema.h"

#include <memory>

#include "framework/operation.h"
#include "framework/resource_data.h"
#include "framework/timeouts.h"

namespace mireval::framework {

StateOutcome Provider::Refresh(const InstanceInfo* info, const InstanceState* state) {
  const Resource* r = FindNamed(ResourcesMap, info);
  if (r == nullptr) return {nullptr, UnknownResourceType(info)};
  // Held for the whole operation, as in Apply.
  MetaValue meta = Meta();
  return r->Refresh(state, meta.get());
}

StateOutcome Resource::Refresh(const InstanceState* state, void* meta) const {
  if (state == nullptr || state->ID.empty()) return {nullptr, Status::Ok()};
  ResourceTimeout timeouts;
  if (HasTimeoutsMeta(state->Meta)) timeouts = DecodeTimeoutsMetaLogged(state->Meta);
  if (Exists) {
    ResourceData probe(&Schema, state, nullptr, nullptr);
    probe.SetTimeouts(timeouts);
    Result<bool> exists = Exists(&probe, meta);
    if (!exists.ok()) return {state->DeepCopy(), exists.status()};
    if (!*exists) return {nullptr, Status::Ok()};
  }
  std::unique_ptr<InstanceState> migrated;
  int64_t version = RecordedSchemaVersion(*state);
  if (version < SchemaVersion && MigrateState) {
    Result<std::unique_ptr<InstanceState>> m = MigrateState(version, state, meta);
    if (!m.ok()) return {nullptr, m.status()};
    migrated = std::move(*m);
    if (migrated == nullptr) return {nullptr, Status::Ok()};
    state = migrated.get();
  }
  ResourceData d(&Schema, state, nullptr, nullptr);
  d.SetTimeouts(timeouts);
  StateOutcome out = RunOperation(Read, "Read", &d, meta);
  AddSchemaVersion(*this, &out);
  return out;
}

}  // namespace mireval::framework
