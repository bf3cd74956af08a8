// Data-source read: the provider finds the data source and calls its Read
// over no state and the planned diff (planning a data source is
// Provider::ReadDataDiff, in diff.cpp).

#include "framework/schema.h"

#include "framework/operation.h"
#include "framework/resource_data.h"

namespace mireval::framework {

StateOutcome Provider::ReadDataApply(const InstanceInfo* info, const InstanceDiff* diff) {
  const Resource* r = FindNamed(DataSourcesMap, info);
  if (r == nullptr) return {nullptr, UnknownDataSource(info)};
  ResourceData d(&r->Schema, nullptr, nullptr, diff);
  MetaValue meta = Meta();
  StateOutcome out = RunOperation(r->Read, "Read", &d, meta.get());
  AddSchemaVersion(*r, &out);
  return out;
}

}  // namespace mireval::framework
