#ifndef MIREVAL_TOOLS_HOST_CLIENT_HOST_H_
#define MIREVAL_TOOLS_HOST_CLIENT_HOST_H_

#include <chrono>
#include <functional>
#include <memory>

#include "common/status.h"
#include "host_client/host_connection.h"
#include "host_client/plugin_process.h"
#include "host_client/provider_client.h"

namespace mireval::host {

// Everything the host does to get a provider, in one object: starts the
// plug-in, reads its handshake, connects, dispenses "provider" and dials the
// provider stream. Stop() ends it the host's way.
//
//   auto host = Host::Launch({.executable = path, .tmpdir = dir});
//   if (!host.ok()) ...
//   auto resources = (*host)->provider().Resources();
//   auto exit = (*host)->Stop();  // "Control.Quit", then the exit status
//
// Thread-safe as its parts are: the provider client and the connection may be
// used from several threads; Stop() from one.
class Host {
 public:
  static Result<std::unique_ptr<Host>> Launch(
      const LaunchOptions& options,
      std::chrono::milliseconds handshake_timeout = std::chrono::seconds(10));
  // Ends a plug-in that still runs the host's way, as Stop() does: asked to
  // quit when the connection stands, killed after the grace period (at once
  // when there is no connection), reaped in every case.
  ~Host();

  PluginProcess& process() { return *process_; }
  const Handshake& handshake() const { return handshake_; }
  HostConnection& connection() { return *connection_; }
  ProviderClient& provider() { return *provider_; }

  // "Control.Quit", then waits for the process to end and returns how it
  // ended; an error when it does not end within `timeout` (it is then killed).
  Result<ExitStatus> Stop(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  Host() = default;
  // Sends "Control.Quit" over the connection; empty without one.
  std::function<Status()> QuitAsker();

  std::unique_ptr<PluginProcess> process_;
  Handshake handshake_;
  std::unique_ptr<HostConnection> connection_;
  std::unique_ptr<ProviderClient> provider_;
};

}  // namespace mireval::host

#endif  // MIREVAL_TOOLS_HOST_CLIENT_HOST_H_
