#ifndef MIREVAL_PROVIDER_INSTANCE_H_
#define MIREVAL_PROVIDER_INSTANCE_H_

#include <chrono>

#include "common/status.h"
#include "framework/schema.h"
#include "provider/sleeper.h"

namespace mireval::provider {

// The nine required attributes of mireval_instance, in the order creation
// reads them.
inline constexpr const char* kInstanceRequiredKeys[] = {
    "software_id",      "resource_id", "region_id", "instance_type_id", "isolated", "key_pair_id",
    "disable_autostop", "opened_port", "name"};

// The creation's wait for an external address: at most this many reads, each
// after this pause.
inline constexpr int kWaitReads = 90;
inline constexpr std::chrono::milliseconds kWaitPause{2000};

// The four operations of mireval_instance. Each takes the instance's
// ResourceData and the provider's meta value, which must be the
// service::MirevalClient made by providerConfigure; null (the provider was
// never configured) gives the error "provider is not configured". A transport
// error of the service client is returned unchanged. Each runs on the calling
// thread and only reads the client, so operations on different instances may
// run at the same time.

// Posts the nine required texts (a generated name when `name` is empty, never
// written back) and sets the identifier from the reply; a reply without an
// identifier fails with "creating instance: the service's reply (HTTP <n>)
// carried no instance id" and nothing is read. Then reads the instance into
// one reused record, each read after sleeper->Sleep(kWaitPause), until it
// reports an external address with something besides white space, at most
// kWaitReads times; writes both addresses exactly as last decoded. A missing
// address is only logged: the creation still succeeds. A failed read returns
// its error with the identifier kept. A null `sleeper` means ThreadSleeper().
Status createFunc(framework::ResourceData* d, void* meta, Sleeper* sleeper);

// Reads the recorded instance. An external address with something besides
// white space refreshes both address attributes; a description of the
// instance without one empties the identifier (the instance is dropped), as
// does HTTP 404. Any other status of 400 or more, or a body that is not a
// description of the instance, is an error naming the status and leaves the
// instance as recorded.
Status readFunc(framework::ResourceData* d, void* meta);

// Changes nothing at the service: the framework records the planned values.
Status updateFunc(framework::ResourceData* d, void* meta);

// Asks the service to stop the recorded instance, then empties the
// identifier. HTTP 404 counts as already gone; any other status of 400 or
// more is an error naming the status and keeps the instance.
Status deleteFunc(framework::ResourceData* d, void* meta);

}  // namespace mireval::provider

#endif  // MIREVAL_PROVIDER_INSTANCE_H_
