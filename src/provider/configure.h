#ifndef MIREVAL_PROVIDER_CONFIGURE_H_
#define MIREVAL_PROVIDER_CONFIGURE_H_

#include "common/status.h"
#include "framework/schema.h"

namespace mireval::provider {

// Builds a new service::MirevalClient from the planned provider attributes in
// `d`: Username, Password and Endpoint from username, password and endpoint
// (texts), Timeout and MaxRetries from timeout and max_retries (integers).
// Returns it as the provider's meta value; never fails (validation and
// planning reject missing or malformed values before this runs). The record
// is not changed afterwards, so operations may read it from many threads.
Result<framework::MetaValue> providerConfigure(framework::ResourceData* d);

}  // namespace mireval::provider

#endif  // MIREVAL_PROVIDER_CONFIGURE_H_
