// Diff and ReadDataDiff (planning): what applying a configuration would
// change for one instance of a resource type or a data source.
// Every primitive attribute is planned from the recorded state (old value)
// and the configuration alone (new value); an instance that must be replaced
// is planned again as a new instance so that every attribute shows.

#include "framework/schema.h"

#include <utility>

#include "common/log.h"
#include "framework/convert.h"
#include "framework/operation.h"
#include "framework/resource_data.h"
#include "framework/timeouts.h"

namespace mireval::framework {
namespace {

// The text form of a typed value; an absent value has the empty text.
std::string TextOf(const std::optional<Value>& v) {
  if (!v || v->is_none()) return "";
  Result<std::string> text = ConvertToString(*v);
  // A value with no text form also becomes empty, so a comparison cannot tell it from an absent
  // one.
  return text.ok() ? *text : "";
}

// Finishes an entry for its declaration; null drops it.
std::shared_ptr<ResourceAttrDiff> FinalizeDiff(std::shared_ptr<ResourceAttrDiff> d,
                                               const Schema& s) {
  if (s.Type == TypeBool) {
    for (std::string* t : {&d->Old, &d->New}) {
      // ConvertToString writes booleans as "1" and "0". Both sides are rewritten here, so entries
      // show "true" and "false".
      if (*t == "0") *t = "false";
      if (*t == "1") *t = "true";
    }
  }
  // Must come before the ForceNew line, which reads NewComputed: a value not known until apply
  // counts as a reason to replace the instance.
  if (s.Computed && !d->NewRemoved && d->New.empty()) d->NewComputed = true;
  if (s.ForceNew) d->RequiresNew = d->Old != d->New || d->NewComputed;
  if (d->NewRemoved) return d;
  if (s.Computed) {
    if (!d->Old.empty() && d->New.empty()) return nullptr;  // the recorded value stays
    if (d->New.empty()) d->NewComputed = true;
  }
  if (s.Sensitive) d->Sensitive = true;
  return d;
}

// Plans one primitive attribute. A null entry means no change.
Result<std::shared_ptr<ResourceAttrDiff>> PlanPrimitive(const std::string& key, const Schema& s,
                                                        ResourceData* reader) {
  std::optional<Value> old_value;
  if (reader->recorded_state() != nullptr) {
    Result<FieldReadResult> o = reader->ReadExact(key, ReadLevel::kState);
    if (!o.ok()) return o.status();
    if (o->exists) old_value = std::move(o->value);
  }
  std::optional<Value> new_value;
  bool computed = false;
  if (reader->config() != nullptr) {
    Result<FieldReadResult> n = reader->ReadExact(key, ReadLevel::kConfig);
    if (!n.ok()) return n.status();
    if (n->exists) new_value = std::move(n->value);
    computed = n->computed;
  }
  Value configured;
  // The comparison uses the StateFunc result, while the raw configured value is kept for NewExtra.
  // Without a StateFunc, NewExtra holds an empty Value.
  if (s.StateFunc && new_value) {
    configured = *new_value;
    new_value = Value::String(s.StateFunc(configured));
  }
  std::optional<Value> compared = new_value;
  // A value missing from the configuration is compared as the type's zero. A recorded 5 then plans
  // "5" to "0" marked as removed, while a recorded 0 gives equal texts and no change.
  if (!compared && old_value) compared = s.ZeroValue();
  std::string old_text = TextOf(old_value);
  std::string new_text = TextOf(compared);
  if (old_text == new_text) {
    // Equal texts mean no change, with one exception: on an instance without an identifier, an
    // attribute with both texts empty still gets an entry if its value is computed, so the plan
    // shows that it will be filled in.
    if (!old_text.empty() || !reader->Id().empty()) return std::shared_ptr<ResourceAttrDiff>();
    if (!s.Computed && !computed) return std::shared_ptr<ResourceAttrDiff>();
  }
  bool removed = old_value.has_value() && !new_value.has_value();
  // A computed attribute left out of the configuration keeps its recorded value instead of being
  // planned for removal.
  if (removed && s.Computed) return std::shared_ptr<ResourceAttrDiff>();
  auto entry = std::make_shared<ResourceAttrDiff>();
  entry->Old = std::move(old_text);
  entry->New = std::move(new_text);
  entry->NewExtra = std::move(configured);
  entry->NewRemoved = removed;
  entry->NewComputed = computed;
  return FinalizeDiff(std::move(entry), s);
}

// Fills `into` with one entry per changed attribute and stops at the first error, so after a
// failure `into` may be partly filled and both callers discard it.
Status PlanAll(const SchemaMap& schema, ResourceData* reader, InstanceDiff* into) {
  for (const auto& [key, s] : schema) {
    if (!IsPrimitive(s.Type)) {
      if (s.Type == TypeList || s.Type == TypeMap || s.Type == TypeSet) {
        return Status::Error(key + ": planning " + s.Type.String() +
                             " attributes is not supported");
      }
      return Status::Error(key + ": unknown type " + std::to_string(s.Type.value()));
    }
    Result<std::shared_ptr<ResourceAttrDiff>> entry = PlanPrimitive(key, s, reader);
    if (!entry.ok()) return entry.status();
    if (*entry == nullptr) continue;
    // Suppression is asked only about finished entries, so a boolean reaches the function as
    // "true" or "false". It sees the reader in use, which during Replan holds no state.
    if (s.DiffSuppressFunc && s.DiffSuppressFunc(key, (*entry)->Old, (*entry)->New, reader)) {
      continue;
    }
    into->SetAttribute(key, std::move(*entry));
  }
  return Status::Ok();
}

// The re-plan of an instance that must be replaced: every attribute as for a
// new instance, with the recorded texts as old values and the replacement
// causes kept.
Result<std::unique_ptr<InstanceDiff>> Replan(const SchemaMap& schema, const InstanceState* state,
                                             const ResourceConfig* config,
                                             const InstanceDiff& first) {
  auto second = std::make_unique<InstanceDiff>();
  // Attributes is optional, so it is created before anything dereferences it.
  second->Attributes.emplace();
  second->DestroyTainted = first.DestroyTainted;
  // Without a state, unchanged attributes also differ from the empty old value and get entries. If
  // a size goes from 5 to 6 and forces replacement while a name stays "a", the first plan lists
  // only the size and this one lists both.
  ResourceData fresh(&schema, nullptr, config, nullptr);
  if (Status st = PlanAll(schema, &fresh, second.get()); !st.ok()) return st;
  for (auto& [key, entry] : *second->Attributes) {
    // Against an empty old side, each ForceNew attribute with a value would look like a cause. The
    // marks are cleared here and the real ones copied back from the first plan below.
    entry->RequiresNew = false;
    if (state == nullptr) continue;
    entry->Old.clear();
    if (state->Attributes) {
      auto it = state->Attributes->find(key);
      // Takes the recorded text as it stands, so an unchanged attribute shows the same text as old
      // and new.
      if (it != state->Attributes->end()) entry->Old = it->second;
    }
  }
  for (const auto& [key, entry] : *first.Attributes) {
    std::shared_ptr<ResourceAttrDiff> taken = second->GetAttribute(key);
    // An attribute removed from the configuration may have no entry in the fresh plan, so the
    // entry of the first plan is carried over.
    if (taken == nullptr) taken = entry;
    if (entry->RequiresNew) taken->RequiresNew = true;
    second->SetAttribute(key, taken);
  }
  return second;
}

}  // namespace

// Plans once against the state and, if that calls for replacement, a second time through Replan. A
// null diff with an ok status means there is nothing to change.
DiffOutcome SchemaMap::Diff(const InstanceState* state, const ResourceConfig* config) const {
  const ResourceConfig empty;
  if (config == nullptr) config = &empty;
  auto diff = std::make_unique<InstanceDiff>();
  diff->Attributes.emplace();
  if (state != nullptr) diff->DestroyTainted = state->Tainted;
  ResourceData reader(this, state, config, nullptr);
  if (Status st = PlanAll(*this, &reader, diff.get()); !st.ok()) return {nullptr, st};
  if (diff->RequiresNew()) {
    Result<std::unique_ptr<InstanceDiff>> second = Replan(*this, state, config, *diff);
    if (!second.ok()) return {nullptr, second.status()};
    diff = std::move(*second);
  }
  for (auto it = diff->Attributes->begin(); it != diff->Attributes->end();) {
    // erase returns the following iterator, so the loop never steps from a removed element.
    it = it->second == nullptr ? diff->Attributes->erase(it) : std::next(it);
  }
  if (diff->Empty()) return {nullptr, Status::Ok()};
  return {std::move(diff), Status::Ok()};
}

DiffOutcome Resource::Diff(const InstanceState* state, const ResourceConfig* config) const {
  // Timeouts are decoded before planning, so a bad timeout setting fails even when no attribute
  // changes.
  Result<ResourceTimeout> timeouts = DecodeConfiguredTimeouts(*this, config);
  if (!timeouts.ok()) {
    return {nullptr, Status::Error("[ERR] Error decoding timeout: " + timeouts.status().message())};
  }
  DiffOutcome out = Schema.Diff(state, config);
  if (!out.error.ok()) return {nullptr, out.error};
  if (out.diff == nullptr) {
    Log("[DEBUG] Instance Diff is nil in Diff()");
    return out;
  }
  // Stored in the diff's metadata, where Resource::Apply looks first. A null diff carries none,
  // which is why that case returned above.
  EncodeTimeouts(*timeouts, &out.diff->Meta);
  return out;
}

DiffOutcome Provider::Diff(const InstanceInfo* info, const InstanceState* state,
                           const ResourceConfig* config) {
  const Resource* r = FindNamed(ResourcesMap, info);
  if (r == nullptr) return {nullptr, UnknownResourceType(info)};
  return r->Diff(state, config);
}

DiffOutcome Provider::ReadDataDiff(const InstanceInfo* info, const ResourceConfig* config) {
  const Resource* r = FindNamed(DataSourcesMap, info);
  if (r == nullptr) return {nullptr, UnknownDataSource(info)};
  return r->Diff(nullptr, config);
}

}  // namespace mireval::framework
