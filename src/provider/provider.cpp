/*
 * Assembles the provider object handed to the framework: the configuration schema, the resource
 * table and the configure function. The overloads without an argument forward ThreadSleeper(), so
 * both routes build the same declarations and differ only in how a creation pauses. The sleeper
 * travels from Provider through providerResources into the Create closure; the other three
 * operations do not receive it.
 */
#include "provider/provider.h"

#include "provider/configure.h"
#include "provider/instance.h"

namespace mireval::provider {
namespace {

using framework::Resource;
using framework::Schema;
using framework::SchemaMap;
using framework::TypeInt;
using framework::TypeString;

SchemaMap ProviderSchema() {
  SchemaMap schema;
  schema["username"] =
      Schema{.Type = TypeString,
             .Required = true,
             .Description = "username used to authenticate with the service provider"};
  schema["password"] =
      Schema{.Type = TypeString,
             .Required = true,
             .Description = "password used to authenticate with the service provider"};
  schema["endpoint"] =
      Schema{.Type = TypeString, .Required = true, .Description = "The URL to the API"};
  schema["timeout"] =
      Schema{.Type = TypeInt,
             .Required = true,
             .Description = "Max. wait time we should wait for a successful connection to the API"};
  schema["max_retries"] =
      Schema{.Type = TypeInt,
             .Required = true,
             .Description = "The max. amount of times we will retry to connect to the API"};
  return schema;
}

SchemaMap InstanceSchema() {
  SchemaMap schema;
  // The required attributes come from the shared key list, so a key added there becomes a required
  // text attribute here without further change.
  for (const char* key : kInstanceRequiredKeys) {
    schema[key] = Schema{.Type = TypeString, .Required = true};
  }
  // The addresses are Computed rather than Required: they are results, not something the
  // configuration must supply.
  schema["external_ip_address"] = Schema{.Type = TypeString, .Computed = true};
  schema["internal_ip_address"] = Schema{.Type = TypeString, .Computed = true};
  return schema;
}

}  // namespace

std::map<std::string, Resource> providerResources() { return providerResources(ThreadSleeper()); }

std::map<std::string, Resource> providerResources(Sleeper* sleeper) {
  Resource instance;
  instance.Schema = InstanceSchema();
  instance.SchemaVersion = 1;
  // Null is replaced before the closure below copies the pointer; a replacement made after that
  // copy would not reach Create.
  if (sleeper == nullptr) sleeper = ThreadSleeper();
  // Create takes two arguments but createFunc needs three, so the closure supplies the sleeper. It
  // holds a bare pointer, which must stay valid as long as the resource can be used.
  instance.Create = [sleeper](framework::ResourceData* d, void* meta) {
    return createFunc(d, meta, sleeper);
  };
  instance.Read = readFunc;
  instance.Update = updateFunc;
  instance.Delete = deleteFunc;
  std::map<std::string, Resource> resources;
  resources.emplace(kInstanceType, std::move(instance));
  return resources;
}

std::unique_ptr<framework::Provider> Provider() { return Provider(ThreadSleeper()); }

std::unique_ptr<framework::Provider> Provider(Sleeper* sleeper) {
  auto provider = std::make_unique<framework::Provider>();
  provider->Schema = ProviderSchema();
  provider->ResourcesMap = providerResources(sleeper);
  provider->ConfigureFunc = providerConfigure;
  return provider;
}

}  // namespace mireval::provider
