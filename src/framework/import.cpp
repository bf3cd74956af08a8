// Import: the provider finds the resource type and builds a ResourceData
// that holds only the identifier (Resource::Data gives it the
// schema-version record); the type's importer expands it into one or more
// instances, whose encoded states are returned.

#include "framework/schema.h"

#include <memory>
#include <vector>

#include "framework/operation.h"
#include "framework/resource_data.h"

namespace mireval::framework {
namespace {

constexpr char kNilImportEntry[] =
    "nil entry in ImportState results. This is always a bug with\n"
    "the resource that is being imported. Please report this as\n"
    "a bug to Terraform.";

}  // namespace

Provider::ImportOutcome Provider::ImportState(const InstanceInfo* info, const std::string& id) {
  const std::string type = TypeName(info);
  const Resource* r = FindNamed(ResourcesMap, info);
  if (r == nullptr) return {{}, UnknownResourceType(info)};
  if (!r->Importer) return {{}, Status::Error("resource " + type + " doesn't support import")};
  const InstanceState recorded;
  std::unique_ptr<ResourceData> data = r->Data(&recorded);
  data->SetId(id);
  data->SetType(type);
  std::vector<std::unique_ptr<ResourceData>> expanded;
  if (r->Importer->State) {
    MetaValue meta = Meta();
    Result<std::vector<std::unique_ptr<ResourceData>>> states =
        r->Importer->State(data.get(), meta.get());
    if (!states.ok()) return {{}, states.status()};
    expanded = std::move(*states);
  } else {
    expanded.push_back(std::move(data));
  }
  ImportOutcome out;
  for (const std::unique_ptr<ResourceData>& d : expanded) {
    std::unique_ptr<InstanceState> s = d != nullptr ? d->State() : nullptr;
    if (s == nullptr) return {{}, Status::Error(kNilImportEntry)};
    if (s->Ephemeral.Type.empty()) s->Ephemeral.Type = type;
    out.states.push_back(std::move(s));
  }
  return out;
}

std::unique_ptr<ResourceData> Resource::Data(const InstanceState* state) const {
  auto d = std::make_unique<ResourceData>(&Schema, state, nullptr, nullptr);
  d->SetMeta(ValueMap{{kSchemaVersionKey, Value::String(std::to_string(SchemaVersion))}});
  return d;
}

}  // namespace mireval::framework
