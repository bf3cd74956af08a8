#ifndef MIREVAL_PLUGIN_CONNECTION_H_
#define MIREVAL_PLUGIN_CONNECTION_H_

#include "common/log.h"
#include "plugin/output.h"
#include "plugin/parent.h"
#include "protocol/rpc/control.h"
#include "protocol/rpc/dispenser.h"

namespace mireval::plugin {

// What every connection of the process shares. Set up before the first
// connection and only read afterwards.
struct ConnectionContext {
  const rpc::PluginTable* plugins = nullptr;
  rpc::DoneSignal* done = nullptr;      // fired by "Control.Quit"
  OutputRelay* stdout_relay = nullptr;  // copy the redirected output to the streams
  OutputRelay* stderr_relay = nullptr;
  Logger* mux_log = nullptr;  // the multiplexer's lines: the redirected standard error
  // Told when a connection opens and when its session has ended; may be null.
  Lifetime* lifetime = nullptr;
};

// Serves one accepted connection `fd` (owned) on the calling thread: a
// multiplexer session in the server role, the control, standard-output and
// standard-error streams in that order, the latter two attached to the relays
// of the redirected output, the broker, and the control services on the control stream.
// Returns once the connection has ended and every stream served on it is
// done; failures are logged to the process log, never fatal. The lifetime
// hears of the end as soon as the session has ended, before the calls still
// running on it return (and may end the process then).
void ServeConnection(int fd, const ConnectionContext& context);

}  // namespace mireval::plugin

#endif  // MIREVAL_PLUGIN_CONNECTION_H_
