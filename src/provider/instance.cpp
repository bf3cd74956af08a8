#include "provider/instance.h"

#include <iterator>
#include <string>

#include "common/log.h"
#include "framework/resource_data.h"
#include "provider/white_space.h"
#include "service/client.h"
#include "service/shown_text.h"

namespace mireval::provider {
namespace {

using framework::ResourceData;
using service::MirevalClient;

constexpr char kNotAssigned[] = "[ERROR] Ip Address not Assigned";

// The meta value is only ever the record made by providerConfigure, or null
// before the provider was configured.
const MirevalClient* ClientOf(void* meta) { return static_cast<const MirevalClient*>(meta); }

Status NotConfigured() { return Status::Error("provider is not configured"); }

std::string TextOf(const Value& v) { return v.is_string() ? v.AsString() : ""; }

// Stores both addresses as decoded; text into a text attribute cannot fail.
void SetAddresses(ResourceData* d, const service::InstanceGet& get) {
  (void)d->Set("external_ip_address", Value::String(get.ExternalIpAddress));
  (void)d->Set("internal_ip_address", Value::String(get.InternalIpAddress));
}

}  // namespace

Status createFunc(ResourceData* d, void* meta, Sleeper* sleeper) {
  const MirevalClient* client = ClientOf(meta);
  if (client == nullptr) return NotConfigured();
  if (sleeper == nullptr) sleeper = ThreadSleeper();

  service::InstancePost post;
  std::string* fields[] = {&post.SoftwareId,      &post.ResourceId, &post.RegionId,
                           &post.InstanceTypeId,  &post.Isolated,   &post.KeyPairId,
                           &post.DisableAutostop, &post.OpenedPort, &post.Name};
  static_assert(std::size(fields) == std::size(kInstanceRequiredKeys));
  for (size_t i = 0; i < std::size(fields); ++i) {
    *fields[i] = TextOf(d->Get(kInstanceRequiredKeys[i]));
  }

  Result<service::ServiceReply> created = client->CreateInstance(&post);
  if (!created.ok()) return created.status();
  // Without an identifier there is nothing to wait for and nothing the host
  // could record; the service may still have made an instance, so say so.
  if (post.Id.empty()) {
    return Status::Error(service::BoundedError(
        "creating instance: the service's reply (HTTP " + std::to_string(created->status) +
        ") carried no instance id" + service::ReplyContext(*created)));
  }
  d->SetId(post.Id);

  // One record for every read: a reply lacking an element leaves the field
  // as an earlier reply set it.
  service::InstanceGet get;
  for (int reads = 0; !HasNonSpace(get.ExternalIpAddress) && reads < kWaitReads; ++reads) {
    Log("[INFO] Waiting to get external ip for new instance " + service::ForLog(post.Id));
    sleeper->Sleep(kWaitPause);
    Result<service::ServiceReply> read = client->ReadInstance(d->Id(), &get);
    if (!read.ok()) return read.status();
  }
  if (!HasNonSpace(get.ExternalIpAddress)) Log(kNotAssigned);
  SetAddresses(d, get);
  return Status::Ok();
}

Status readFunc(ResourceData* d, void* meta) {
  const MirevalClient* client = ClientOf(meta);
  if (client == nullptr) return NotConfigured();

  service::InstanceGet get;
  const std::string id = d->Id();
  Result<service::ServiceReply> read = client->ReadInstance(id, &get);
  if (!read.ok()) return read.status();
  if (read->status == 404) {  // the instance is gone
    d->SetId("");
    return Status::Ok();
  }
  if (read->status >= 400 || !read->instance) {
    return Status::Error(service::BoundedError(
        "reading instance " + service::ForError(id, service::kMaxShownIdBytes) +
        ": the service's reply (HTTP " + std::to_string(read->status) +
        ") is not a description of the instance" + service::ReplyContext(*read)));
  }
  if (!HasNonSpace(get.ExternalIpAddress)) {
    Log(kNotAssigned);
    d->SetId("");
    return Status::Ok();
  }
  SetAddresses(d, get);
  Log("[INFO] From read function: external ip address -> " +
      service::ForLog(TextOf(d->Get("external_ip_address"))));
  Log("[INFO] From read function: internal ip address -> " +
      service::ForLog(TextOf(d->Get("internal_ip_address"))));
  return Status::Ok();
}

Status updateFunc(ResourceData*, void*) { return Status::Ok(); }

Status deleteFunc(ResourceData* d, void* meta) {
  const MirevalClient* client = ClientOf(meta);
  if (client == nullptr) return NotConfigured();

  const std::string id = d->Id();
  Result<service::ServiceReply> stopped = client->DeleteInstance(id);
  if (!stopped.ok()) return stopped.status();
  // 404: already gone. Any other failure status leaves the instance in the
  // state: forgetting it would leave an instance running unseen.
  if (stopped->status >= 400 && stopped->status != 404) {
    return Status::Error(service::BoundedError(
        "stopping instance " + service::ForError(id, service::kMaxShownIdBytes) +
        ": the service answered HTTP " + std::to_string(stopped->status) +
        service::ReplyContext(*stopped)));
  }
  d->SetId("");
  return Status::Ok();
}

}  // namespace mireval::provider
