#include "plugin/connection.h"

#include <memory>
#include <string>
#include <thread>

#include "common/thread.h"
#include "protocol/mux/session.h"
#include "protocol/rpc/broker.h"
#include "protocol/rpc/server.h"

namespace mireval::plugin {
namespace {

// The output streams of one connection, attached to the relays for as long
// as the connection is served and detached when it ends.
class AttachedOutput {
 public:
  explicit AttachedOutput(const ConnectionContext& context)
      : relays_{context.stdout_relay, context.stderr_relay} {}
  ~AttachedOutput() {
    for (int i = 0; i < 2; ++i) {
      if (streams_[i] != nullptr) relays_[i]->Detach(streams_[i]);
    }
  }
  AttachedOutput(const AttachedOutput&) = delete;
  AttachedOutput& operator=(const AttachedOutput&) = delete;

  void Attach(int i, std::unique_ptr<mux::Stream> stream) {
    streams_[i] = std::shared_ptr<Conn>(std::move(stream));
    relays_[i]->Attach(streams_[i]);
  }

 private:
  OutputRelay* relays_[2];
  std::shared_ptr<Conn> streams_[2];
};

// Counts the connection as open in the process's lifetime from the start of
// its serving until Close() or, at the latest, the end of its serving.
class OpenConnection {
 public:
  explicit OpenConnection(Lifetime* lifetime) : lifetime_(lifetime) {
    if (lifetime_ != nullptr) lifetime_->ConnectionOpened();
  }
  ~OpenConnection() { Close(); }
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;

  void Close() {
    Lifetime* lifetime = lifetime_;
    lifetime_ = nullptr;
    if (lifetime != nullptr) lifetime->ConnectionClosed();
  }

 private:
  Lifetime* lifetime_;
};

}  // namespace

void ServeConnection(int fd, const ConnectionContext& context) {
  OpenConnection open(context.lifetime);
  std::unique_ptr<mux::Session> session =
      mux::Session::Start(fd, mux::Role::kServer, context.mux_log);
  if (session == nullptr) {  // the connection is dropped: Start closed it
    Log("[ERR] plugin: error creating the multiplexer session");
    return;
  }
  Result<std::unique_ptr<mux::Stream>> control = session->Accept();
  if (!control.ok()) {
    (void)session->Close();
    if (!control.status().end_of_stream()) {
      Logf("[ERR] plugin: error accepting control connection: %s",
           control.status().message().c_str());
    }
    return;
  }
  AttachedOutput output(context);
  for (int i = 0; i < 2; ++i) {
    Result<std::unique_ptr<mux::Stream>> stream = session->Accept();
    if (!stream.ok()) {
      (void)session->Close();
      Logf("[ERR] plugin: accepting stream %d: %s", i, stream.status().message().c_str());
      return;
    }
    output.Attach(i, std::move(*stream));
  }

  rpc::Broker broker(session.get());
  std::thread accept_loop;
  if (Status s = StartThread(&accept_loop, [&broker] { broker.AcceptLoop(); }); !s.ok()) {
    (void)session->Close();
    Logf("[ERR] plugin: starting the broker: %s", s.message().c_str());
    return;
  }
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
    open.Close();
    (void)session->Close();
  }
}

}  // namespace mireval::plugin
