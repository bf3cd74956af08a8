#include "provider/configure.h"

#include <memory>

#include "framework/resource_data.h"
#include "service/client.h"

namespace mireval::provider {
namespace {

// The declared types guarantee the kinds; a value of another kind (which
// planning never produces) reads as the zero value rather than failing.
std::string TextOf(const Value& v) { return v.is_string() ? v.AsString() : ""; }
int64_t IntOf(const Value& v) { return v.is_signed() ? v.AsInt() : 0; }

}  // namespace

Result<framework::MetaValue> providerConfigure(framework::ResourceData* d) {
  auto client = std::make_shared<service::MirevalClient>();
  client->Username = TextOf(d->Get("username"));
  client->Password = TextOf(d->Get("password"));
  client->Endpoint = TextOf(d->Get("endpoint"));
  client->Timeout = IntOf(d->Get("timeout"));
  client->MaxRetries = IntOf(d->Get("max_retries"));
  return framework::MetaValue(std::move(client));
}

}  // namespace mireval::provider
