#ifndef MIREVAL_PROVIDER_PROVIDER_H_
#define MIREVAL_PROVIDER_PROVIDER_H_

#include <map>
#include <memory>
#include <string>

#include "framework/schema.h"
#include "provider/sleeper.h"

namespace mireval::provider {

// The name of the one resource type.
inline constexpr char kInstanceType[] = "mireval_instance";

// A fresh provider on every call: the five required configuration attributes
// (username, password, endpoint, timeout, max_retries), providerConfigure as
// its configure function, no data sources, and the resources of
// providerResources(). The declarations are not changed after this returns;
// the framework keeps the meta value in the returned object.
std::unique_ptr<framework::Provider> Provider();
// The same, with the creation's wait pausing through `sleeper` (not owned;
// must outlive the provider). Provider() uses ThreadSleeper().
std::unique_ptr<framework::Provider> Provider(Sleeper* sleeper);

// The resource types by name: exactly mireval_instance (SchemaVersion 1,
// nine required and two computed text attributes, the four operations of
// instance.h). `sleeper` as for Provider().
std::map<std::string, framework::Resource> providerResources();
std::map<std::string, framework::Resource> providerResources(Sleeper* sleeper);

}  // namespace mireval::provider

#endif  // MIREVAL_PROVIDER_PROVIDER_H_
