// The plug-in's entry: serve the provider to the host that started us.
#include "protocol/provider_server.h"
#include "protocol/serve.h"
#include "provider/provider.h"

int main() {
  mireval::protocol::ServeOpts opts;
  opts.ProviderFunc =
      mireval::protocol::ProviderPlugin([] { return mireval::provider::Provider(); });
  return mireval::protocol::Serve(opts);
}
