/*
 * Serves one connection from start to end: a multiplexer session is started over the descriptor,
 * and its first three streams are taken in a fixed order for control, standard output and standard
 * error. A broker's accept loop then runs on a second thread while the control stream is served on
 * the calling one. Both must be finished before the session is closed.
 */
#include "protocol/launch_connection.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "protocol/mux/session.h"
#include "protocol/rpc/broker.h"
#include "protocol/rpc/server.h"

namespace mireval::protocol {
namespace {

// A connection that ends before its control stream opens is not logged as an error. The text is
// compared as well, for an end reported without the end-of-stream mark.
bool IsEndOfConnection(const Status& status) {
  return status.end_of_stream() || status.message() == "EOF";
}

}  // namespace

void ServeConnection(int fd, const ConnectionContext& context) {
  std::unique_ptr<mux::Session> session =
      mux::Session::Start(fd, mux::Role::kServer, context.mux_log);
  if (session == nullptr) {
    ::close(fd);
    Log("[ERR] plugin: error creating the multiplexer session");
    return;
  }
  Result<std::unique_ptr<mux::Stream>> control = session->Accept();
  if (!control.ok()) {
    (void)session->Close();
    if (!IsEndOfConnection(control.status())) {
      Logf("[ERR] plugin: error accepting control connection: %s",
           control.status().message().c_str());
    }
    return;
  }
  // The order is what tells the two streams apart: the first accepted goes to standard output, the
  // second to standard error.
  OutputRelay* relays[2] = {context.stdout_relay, context.stderr_relay};
  for (int i = 0; i < 2; ++i) {
    Result<std::unique_ptr<mux::Stream>> stream = session->Accept();
    if (!stream.ok()) {
      (void)session->Close();
      Logf("[ERR] plugin: accepting stream %d: %s", i, stream.status().message().c_str());
      return;
    }
    relays[i]->Attach(std::shared_ptr<mux::Stream>(std::move(*stream)));
  }

  // The broker points to the session and the thread to the broker, so the loop must be joined
  // before either goes out of scope.
  rpc::Broker broker(session.get());
  std::thread accept_loop([&broker] { broker.AcceptLoop(); });
  {
    rpc::Dispenser dispenser(&broker, context.plugins);
    rpc::ServiceRegistry registry;
    Status s = rpc::RegisterControl(&registry, context.done);
    if (s.ok()) s = dispenser.Register(&registry);
    if (s.ok()) {
      rpc::ServeStream(control->get(), registry);
    } else {
      Logf("[ERR] plugin: control services: %s", s.message().c_str());
      (void)(*control)->Close();
    }
    // The connection lives on until the host ends it; then every brokered
    // stream ends and the dispenser's threads with them.
    accept_loop.join();
    (void)session->Close();
  }
}

}  // namespace mireval::protocol
