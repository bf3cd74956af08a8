// The catalogues: the declared resource types and data sources, in
// ascending byte order of name (the order of their maps).

#include "framework/schema.h"

#include <vector>

namespace mireval::framework {

std::vector<ResourceType> Provider::Resources() {
  std::vector<ResourceType> out;
  for (const auto& [name, r] : ResourcesMap) {
    out.push_back(ResourceType{.Name = name, .Importable = r.Importer.has_value()});
  }
  return out;
}

std::vector<DataSource> Provider::DataSources() {
  std::vector<DataSource> out;
  for (const auto& [name, r] : DataSourcesMap) out.push_back(DataSource{.Name = name});
  return out;
}

}  // namespace mireval::framework
