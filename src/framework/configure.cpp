// Configure and the provider's meta value: the provider attributes are
// planned with no state, ConfigureFunc reads them through a ResourceData,
// and what it returns becomes the meta value every later resource operation
// receives (borrowed, null while the provider is unconfigured).

#include "framework/schema.h"

#include <utility>

#include "framework/resource_data.h"

namespace mireval::framework {

Status Provider::Configure(const ResourceConfig* config) {
  if (!ConfigureFunc) return Status::Ok();
  DiffOutcome planned = Schema.Diff(nullptr, config);
  if (!planned.error.ok()) return planned.error;
  ResourceData d(&Schema, nullptr, nullptr, planned.diff.get());
  Result<MetaValue> meta = ConfigureFunc(&d);
  if (!meta.ok()) return meta.status();
  SetMeta(std::move(*meta));
  return Status::Ok();
}

MetaValue Provider::Meta() const {
  MutexLock lock(&meta_mu_);
  return meta_;
}

void Provider::SetMeta(MetaValue meta) {
  MutexLock lock(&meta_mu_);
  meta_ = std::move(meta);
}

}  // namespace mireval::framework
