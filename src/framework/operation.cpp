#include "framework/operation.h"

#include <charconv>

#include "framework/resource_data.h"

namespace mireval::framework {

std::string TypeName(const InstanceInfo* info) { return info != nullptr ? info->Type : ""; }

const Resource* FindNamed(const std::map<std::string, Resource>& types, const InstanceInfo* info) {
  auto it = types.find(TypeName(info));
  return it != types.end() ? &it->second : nullptr;
}

Status UnknownResourceType(const InstanceInfo* info) {
  return Status::Error("unknown resource type: " + TypeName(info));
}

Status UnknownDataSource(const InstanceInfo* info) {
  return Status::Error("unknown data source: " + TypeName(info));
}

StateOutcome RunOperation(const std::function<Status(ResourceData*, void*)>& op, const char* what,
                          ResourceData* d, void* meta) {
  Status st = op ? op(d, meta) : Status::Error(std::string(what) + " is not implemented");
  return {d->State(), std::move(st)};
}

void AddSchemaVersion(const Resource& r, StateOutcome* out) {
  if (out->state == nullptr || r.SchemaVersion <= 0) return;
  if (!out->state->Meta) out->state->Meta = std::map<std::string, Value>();
  (*out->state->Meta)[kSchemaVersionKey] = Value::String(std::to_string(r.SchemaVersion));
}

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

}  // namespace mireval::framework
