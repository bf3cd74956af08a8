// The provider's host-facing operations that are not validation or
// planning: configure, apply and refresh by type name, the catalogues,
// import, data-source reads and stop. Resource operations receive the meta
// value as a borrowed pointer, null while the provider is unconfigured; the
// shared reference is held for the whole operation, so a concurrent
// Configure cannot free it underneath.

#include "framework/schema.h"

#include "framework/resource_data.h"

namespace mireval::framework {
namespace {

constexpr char kNilImportEntry[] =
    "nil entry in ImportState results. This is always a bug with\n"
    "the resource that is being imported. Please report this as\n"
    "a bug to Terraform.";

// A null info yields an empty type name, which the callers look up and report like any other.
std::string TypeOf(const InstanceInfo* info) { return info != nullptr ? info->Type : ""; }

// Records the version as text, so version 2 is stored as "2". Without a state, or with a version
// of zero or below, nothing is written.
void AddSchemaVersionRecord(const Resource& r, StateOutcome* out) {
  if (out->state == nullptr || r.SchemaVersion <= 0) return;
  if (!out->state->Meta) out->state->Meta = std::map<std::string, Value>();
  (*out->state->Meta)["schema_version"] = Value::String(std::to_string(r.SchemaVersion));
}

}  // namespace

Status Provider::Configure(const ResourceConfig* config) {
  // A provider without a configure function accepts any configuration and leaves its meta value as
  // it was.
  if (!ConfigureFunc) return Status::Ok();
  DiffOutcome planned = Schema.Diff(nullptr, config);
  if (!planned.error.ok()) return planned.error;
  // The data reads the configuration as a diff against no prior state. It borrows that diff, so
  // `planned` has to outlive it.
  ResourceData d(&Schema, nullptr, nullptr, planned.diff.get());
  Result<MetaValue> meta = ConfigureFunc(&d);
  if (!meta.ok()) return meta.status();
  // Reached only on success, so a failed configure leaves the earlier meta value in place.
  SetMeta(std::move(*meta));
  return Status::Ok();
}

StateOutcome Provider::Apply(const InstanceInfo* info, const InstanceState* state,
                             const InstanceDiff* diff) {
  auto it = ResourcesMap.find(TypeOf(info));
  if (it == ResourcesMap.end()) {
    return {nullptr, Status::Error("unknown resource type: " + TypeOf(info))};
  }
  MetaValue meta = Meta();
  return it->second.Apply(state, diff, meta.get());
}

StateOutcome Provider::Refresh(const InstanceInfo* info, const InstanceState* state) {
  auto it = ResourcesMap.find(TypeOf(info));
  if (it == ResourcesMap.end()) {
    return {nullptr, Status::Error("unknown resource type: " + TypeOf(info))};
  }
  MetaValue meta = Meta();
  return it->second.Refresh(state, meta.get());
}

std::vector<ResourceType> Provider::Resources() {
  std::vector<ResourceType> out;
  for (const auto& [name, r] : ResourcesMap) {
    // Importable says only that an importer is present; it may still lack a State function, in
    // which case ImportState uses the id as given.
    out.push_back(ResourceType{.Name = name, .Importable = r.Importer.has_value()});
  }
  return out;
}

std::vector<DataSource> Provider::DataSources() {
  std::vector<DataSource> out;
  for (const auto& [name, r] : DataSourcesMap) out.push_back(DataSource{.Name = name});
  return out;
}

Provider::ImportOutcome Provider::ImportState(const InstanceInfo* info, const std::string& id) {
  const std::string type = TypeOf(info);
  auto it = ResourcesMap.find(type);
  if (it == ResourcesMap.end()) return {{}, Status::Error("unknown resource type: " + type)};
  const Resource& r = it->second;
  if (!r.Importer) return {{}, Status::Error("resource " + type + " doesn't support import")};
  // A blank state to start from. It is declared before `data` and `expanded` so that it outlives
  // whatever they may still refer to.
  const InstanceState recorded;
  std::unique_ptr<ResourceData> data = r.Data(&recorded);
  data->SetId(id);
  data->SetType(type);
  std::vector<std::unique_ptr<ResourceData>> expanded;
  // The importer's State function may turn one id into several results. `data` stays owned here
  // during that call, which gets only a borrowed pointer.
  if (r.Importer->State) {
    MetaValue meta = Meta();
    Result<std::vector<std::unique_ptr<ResourceData>>> states =
        r.Importer->State(data.get(), meta.get());
    if (!states.ok()) return {{}, states.status()};
    expanded = std::move(*states);
  } else {
    expanded.push_back(std::move(data));
  }
  ImportOutcome out;
  for (const std::unique_ptr<ResourceData>& d : expanded) {
    std::unique_ptr<InstanceState> s = d != nullptr ? d->State() : nullptr;
    // One null entry, or one without a state, fails the whole import, and the states gathered so
    // far are dropped.
    if (s == nullptr) return {{}, Status::Error(kNilImportEntry)};
    // Only a missing type is filled in, so an importer can return instances of other types.
    if (s->Ephemeral.Type.empty()) s->Ephemeral.Type = type;
    out.states.push_back(std::move(s));
  }
  return out;
}

StateOutcome Provider::ReadDataApply(const InstanceInfo* info, const InstanceDiff* diff) {
  auto it = DataSourcesMap.find(TypeOf(info));
  if (it == DataSourcesMap.end()) {
    return {nullptr, Status::Error("unknown data source: " + TypeOf(info))};
  }
  const Resource& r = it->second;
  ResourceData d(&r.Schema, nullptr, nullptr, diff);
  MetaValue meta = Meta();
  // A failed or missing Read does not end the call early: the state is still built and goes back
  // together with the error.
  Status st = r.Read ? r.Read(&d, meta.get()) : Status::Error("Read is not implemented");
  StateOutcome out{d.State(), std::move(st)};
  AddSchemaVersionRecord(r, &out);
  return out;
}

Status Provider::Stop() {
  // StopContext has released its mutex by the time the signal fires, so code that reacts by asking
  // for the context does not block on it.
  StopContext()->Fire();
  return Status::Ok();
}

// Creates the signal on first use. The mutex makes concurrent first callers agree on one signal,
// so whoever waits on it sees the Fire that Stop makes.
std::shared_ptr<StopSignal> Provider::StopContext() {
  MutexLock lock(&stop_mu_);
  if (stop_ctx_ == nullptr) stop_ctx_ = std::make_shared<StopSignal>();
  return stop_ctx_;
}

bool Provider::Stopped() { return StopContext()->Fired(); }

}  // namespace mireval::framework
