// ResourceData::State: the state encoding of what an operation left behind.
// Each declared attribute comes from the highest source that knows it; a
// value that is not yet known is left out, so the host never stores the
// unknown marker.

#include "framework/resource_data.h"

#include <set>
#include <string>
#include <utility>

#include "common/log.h"
#include "framework/convert.h"
#include "framework/timeouts.h"

namespace mireval::framework {
namespace {

std::string FlatText(const Value& v) {
  if (v.is_string()) return v.AsString();
  if (v.kind() == ValueKind::kBool) return v.AsBool() ? "true" : "false";
  if (v.is_signed()) return std::to_string(v.AsInt());
  if (v.is_unsigned()) return std::to_string(v.AsUint());
  if (v.is_float()) return FormatFloatG(v.AsFloat());
  return "";
}

bool HasPrefix(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The flat keys of `map` that belong to the collection `key` ("key.#",
// "key.0", ...).
FlatMap Under(const FlatMap* map, const std::string& key) {
  FlatMap out;
  if (map == nullptr) return out;
  const std::string prefix = key + ".";
  for (auto it = map->lower_bound(prefix); it != map->end() && HasPrefix(it->first, prefix); ++it) {
    out.insert(*it);
  }
  return out;
}

// Whether `key` takes its value from every source: always outside partial
// mode, else when it (or an address inside it) was registered.
bool TakesAllSources(const std::string& key, bool partial,
                     const std::set<std::string>& partial_keys) {
  bool from_all = !partial || partial_keys.count(key) != 0;
  for (const std::string& k : partial_keys) from_all = from_all || HasPrefix(k, key + ".");
  return from_all;
}

// A collection's flat keys: the recorded keys, the diff's entries over them,
// and a whole write replaces both.
FlatMap CollectionState(const std::string& key, bool from_all, const FlatMap* recorded,
                        const InstanceDiff* diff, const FlatMap& written_values) {
  FlatMap flat = Under(recorded, key);
  if (from_all && diff != nullptr) {
    for (const auto& [k, entry] : diff->CopyAttributes()) {
      if (!HasPrefix(k, key + ".") || entry == nullptr) continue;
      if (entry->NewRemoved || entry->NewComputed) {
        flat.erase(k);
      } else {
        flat[k] = entry->New;
      }
    }
  }
  FlatMap written = Under(&written_values, key);
  if (from_all && !written.empty()) flat = std::move(written);
  return flat;
}

// A primitive's flat text, when a source knows its value.
void AddPrimitive(ResourceData* d, const std::string& key, bool from_all, const FlatMap* recorded,
                  FlatMap* attrs) {
  if (!from_all && d->recorded_state() == nullptr) return;
  Result<FieldReadResult> r = d->Read(key, from_all ? ReadLevel::kSet : ReadLevel::kState);
  if (!r.ok()) {
    // A text that does not read as its type: keep what the host recorded.
    if (recorded != nullptr && recorded->count(key) != 0) (*attrs)[key] = recorded->at(key);
    return;
  }
  if (!r->exists || r->computed) return;
  // A diff entry with NewExtra reads as the configured value; the state
  // keeps the planned New text (the state function's output).
  (*attrs)[key] = FlatText(r->processed.is_none() ? r->value : r->processed);
}

// A map attribute whose text under its own key is empty is left out.
void DropEmptyMaps(const SchemaMap& schema, FlatMap* attrs) {
  for (const auto& [key, s] : schema) {
    if (s.Type == TypeMap) {
      auto it = attrs->find(key);
      if (it != attrs->end() && it->second.empty()) attrs->erase(it);
    }
  }
}

}  // namespace

std::unique_ptr<InstanceState> ResourceData::State() {
  SetUp();
  const std::string id = Id();
  if (id.empty()) return nullptr;
  auto out = std::make_unique<InstanceState>();
  out->ID = id;
  if (meta_) out->Meta = *meta_;
  if (timeouts_) EncodeTimeouts(*timeouts_, &out->Meta);
  const FlatMap* recorded =
      state_ != nullptr && state_->Attributes ? &*state_->Attributes : nullptr;
  FlatMap attrs;
  for (const auto& [key, s] : *schema_) {
    const bool from_all = TakesAllSources(key, partial_, partial_keys_);
    if (IsPrimitive(s.Type)) {
      AddPrimitive(this, key, from_all, recorded, &attrs);
      continue;
    }
    FlatMap flat = CollectionState(key, from_all, recorded, diff_, written_);
    attrs.insert(flat.begin(), flat.end());
  }
  DropEmptyMaps(*schema_, &attrs);
  if (schema_->count("__has_dynamic_attributes") != 0) {
    Log("[INFO] Resource " + id + " has dynamic attributes");
    for (const auto& [k, v] : written_) {
      if (SchemaForKey(*schema_, k) == nullptr) attrs.emplace(k, v);
    }
  }
  attrs["id"] = id;
  out->Attributes = std::move(attrs);
  out->Ephemeral = working_->Ephemeral;
  out->Tainted = state_ != nullptr && state_->Tainted;
  return out;
}

}  // namespace mireval::framework
