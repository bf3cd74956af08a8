// Apply and refresh of one resource instance: which operation runs, over
// which ResourceData, and the state the host stores afterwards. An
// operation's error is returned beside the state its ResourceData holds, so
// an instance whose identifier was set before a failure stays recorded.

#include "framework/schema.h"

#include <charconv>

#include "common/log.h"
#include "framework/resource_data.h"
#include "framework/timeouts.h"

namespace mireval::framework {
namespace {

constexpr char kSchemaVersionKey[] = "schema_version";

// Decoded limits for an operation; failures are logged, never returned.
ResourceTimeout DecodeLogged(const ValueMapField& meta) {
  Result<ResourceTimeout> t = DecodeTimeoutsMeta(meta);
  if (t.ok()) return *t;
  Log("[ERR] Error decoding ResourceTimeout: " + t.status().message());
  return ResourceTimeout{};
}

// Reads the version as text and gives 0, the oldest, for missing metadata, a missing or non-text
// entry, or text that is not wholly a number. For "3a" from_chars reads 3 but stops before the
// "a", so the end check turns the result into 0.
int64_t RecordedSchemaVersion(const InstanceState& s) {
  if (!s.Meta) return 0;
  auto it = s.Meta->find(kSchemaVersionKey);
  if (it == s.Meta->end() || !it->second.is_string()) return 0;
  const std::string& text = it->second.AsString();
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return v;
}

StateOutcome Call(const std::function<Status(ResourceData*, void*)>& op, const char* what,
                  ResourceData* d, void* meta) {
  // The operation must run before State() is taken, since the state returned includes whatever it
  // set, even when it failed.
  Status st = op ? op(d, meta) : Status::Error(std::string(what) + " is not implemented");
  return {d->State(), std::move(st)};
}

// The schema-version record replaces whatever the state carried under it.
void AddSchemaVersion(const Resource& r, StateOutcome* out) {
  // A null state means the instance is gone, so there is nothing to stamp; versions of 0 or below
  // are not recorded.
  if (out->state == nullptr || r.SchemaVersion <= 0) return;
  if (!out->state->Meta) out->state->Meta = std::map<std::string, Value>();
  (*out->state->Meta)[kSchemaVersionKey] = Value::String(std::to_string(r.SchemaVersion));
}

}  // namespace

void StopSignal::Fire() {
  MutexLock lock(&mu_);
  fired_ = true;
  cv_.NotifyAll();
}

bool StopSignal::Fired() const {
  MutexLock lock(&mu_);
  return fired_;
}

bool StopSignal::WaitFor(std::chrono::nanoseconds timeout) const {
  MutexLock lock(&mu_);
  // The deadline is fixed once, so a spurious wake-up does not lengthen the total wait.
  const auto give_up_at = std::chrono::steady_clock::now() + timeout;
  while (!fired_ && cv_.WaitUntil(&mu_, give_up_at)) {
  }
  // Reads the flag instead of the wait result, so a Fire that lands just as the deadline passes
  // still counts.
  return fired_;
}

// Chooses between delete, create and update from the diff and the recorded identifier. A
// replacement runs Delete and then Create within one call. Timeouts in the diff's metadata win
// over those in the state.
StateOutcome Resource::Apply(const InstanceState* state, const InstanceDiff* diff,
                             void* meta) const {
  const InstanceDiff no_changes;
  if (diff == nullptr) diff = &no_changes;
  auto d = std::make_unique<ResourceData>(&Schema, state, nullptr, diff);
  ResourceTimeout timeouts;
  if (HasTimeoutsMeta(diff->Meta)) {
    timeouts = DecodeLogged(diff->Meta);
  } else if (state == nullptr) {
    Log("[DEBUG] No meta timeoutkey found in Apply()");
  } else if (HasTimeoutsMeta(state->Meta)) {
    timeouts = DecodeLogged(state->Meta);
  }
  d->SetTimeouts(timeouts);
  const InstanceState none;
  const InstanceState& recorded = state != nullptr ? *state : none;

  StateOutcome out;
  if (diff->GetDestroy() || DiffRequiresNew(diff)) {
    if (!recorded.ID.empty()) {
      Status st = Delete ? Delete(d.get(), meta) : Status::Error("Delete is not implemented");
      if (!st.ok()) {
        // After a failed delete the state is still returned, and a replacement stops here before
        // creating anything.
        out = {d->State(), std::move(st)};
        AddSchemaVersion(*this, &out);
        return out;
      }
      // With the identifier cleared, the instance counts as gone for the rest of this call.
      d->SetId("");
    }
    if (!DiffRequiresNew(diff)) return {nullptr, Status::Ok()};
    // The replacement starts without the old state, so it has no identifier and takes the create
    // path below. The timeouts have to be set again on the new object.
    d = std::make_unique<ResourceData>(&Schema, nullptr, nullptr, diff);
    d->SetTimeouts(timeouts);
  }
  if (d->Id().empty()) {
    d->MarkNewResource();
    out = Call(Create, "Create", d.get(), meta);
  } else if (!Update) {
    // Nothing was changed, so the caller gets back a copy of the recorded state beside the error.
    out = {recorded.DeepCopy(), Status::Error("doesn't support update")};
  } else {
    out = Call(Update, "Update", d.get(), meta);
  }
  AddSchemaVersion(*this, &out);
  return out;
}

StateOutcome Resource::Refresh(const InstanceState* state, void* meta) const {
  if (state == nullptr || state->ID.empty()) return {nullptr, Status::Ok()};
  ResourceTimeout timeouts;
  if (HasTimeoutsMeta(state->Meta)) timeouts = DecodeLogged(state->Meta);
  if (Exists) {
    ResourceData probe(&Schema, state, nullptr, nullptr);
    probe.SetTimeouts(timeouts);
    Result<bool> exists = Exists(&probe, meta);
    // A failed check does not show that the instance is gone, so the recorded state is kept; only
    // a clear "no" drops it.
    if (!exists.ok()) return {state->DeepCopy(), exists.status()};
    if (!*exists) return {nullptr, Status::Ok()};
  }
  // Owns the migrated state that `state` points to from then on, so it is declared before `d` and
  // outlives it.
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
  StateOutcome out = Call(Read, "Read", &d, meta);
  AddSchemaVersion(*this, &out);
  return out;
}

std::unique_ptr<ResourceData> Resource::Data(const InstanceState* state) const {
  auto d = std::make_unique<ResourceData>(&Schema, state, nullptr, nullptr);
  // Writes the version even when it is 0, unlike AddSchemaVersion.
  d->SetMeta(ValueMap{{kSchemaVersionKey, Value::String(std::to_string(SchemaVersion))}});
  return d;
}

}  // namespace mireval::framework
