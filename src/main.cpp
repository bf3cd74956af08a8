// The plug-in's entry: serve the provider to the host that started us.
#include "plugin/serve.h"
#include "protocol/provider_server.h"
#include "provider/provider.h"

int main() {
  mireval::plugin::ServeOpts opts;
  opts.ProviderFunc =
      mireval::protocol::ProviderPlugin([] { return mireval::provider::Provider(); });
  return mireval::plugin::Serve(opts);
}
