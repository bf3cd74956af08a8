#ifndef MIREVAL_TOOLS_HOST_CLIENT_HOST_CONNECTION_H_
#define MIREVAL_TOOLS_HOST_CLIENT_HOST_CONNECTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/log.h"
#include "common/status.h"
#include "host_client/collected_output.h"

namespace mireval::mux {
class Session;
class Stream;
}  // namespace mireval::mux

namespace mireval::rpc {
class Broker;
class Client;
}  // namespace mireval::rpc

namespace mireval::host {

class ProviderClient;

// One connection of the host to the plug-in's socket, as the host makes it: a
// multiplexer session in the client role, the control stream (id 1), the
// standard-output stream (3) and the standard-error stream (5) opened in this
// order, and the connection's broker with its accept loop running (so the
// plug-in can dial the host's callbacks). Two threads collect what arrives on
// the output streams.
// Thread-safe: calls may be made from several threads at once.
class HostConnection {
 public:
  // `mux_log` (not owned, must outlive the connection) receives the host-side
  // multiplexer's log lines; null discards them.
  static Result<std::unique_ptr<HostConnection>> Connect(const std::string& socket_path,
                                                         Logger* mux_log = nullptr);
  // The same over an already connected stream socket `fd` (owned).
  static Result<std::unique_ptr<HostConnection>> Attach(int fd, Logger* mux_log = nullptr);
  // Closes the session and joins the collecting threads.
  ~HostConnection();

  HostConnection(const HostConnection&) = delete;
  HostConnection& operator=(const HostConnection&) = delete;

  // "Dispenser.Dispense" of `plugin_name`: the broker id under which the
  // plug-in serves the built object, or the reply's error.
  Result<uint32_t> Dispense(std::string_view plugin_name);
  // Dispenses "provider" and dials the stream under the returned id.
  Result<std::unique_ptr<ProviderClient>> DispenseProvider();
  // Dials the brokered stream `id` (the host's side of the provider stream).
  Result<std::unique_ptr<ProviderClient>> DialProvider(uint32_t id);

  // "Control.Quit" with true. The plug-in may exit before its reply is
  // written, so an ended connection counts as success here.
  Status Quit();

  // The control stream's calling side, for calls the helpers do not cover.
  rpc::Client& control() { return *control_; }
  rpc::Broker& broker() { return *broker_; }

  // What the plug-in wrote to its (redirected) standard output and standard
  // error, as it arrived on the second and third streams.
  const CollectedOutput& plugin_stdout() const { return stdout_; }
  const CollectedOutput& plugin_stderr() const { return stderr_; }

  // Ends the session (every stream of it). A second Close is harmless.
  void Close();
  bool closed() const;

 private:
  HostConnection() = default;
  static void Collect(mux::Stream* stream, CollectedOutput* into);

  std::unique_ptr<mux::Session> session_;
  std::unique_ptr<mux::Stream> control_stream_;  // handed to control_
  std::unique_ptr<mux::Stream> stdout_stream_;
  std::unique_ptr<mux::Stream> stderr_stream_;
  std::unique_ptr<rpc::Client> control_;
  std::unique_ptr<rpc::Broker> broker_;
  CollectedOutput stdout_;
  CollectedOutput stderr_;
  std::thread stdout_collector_;
  std::thread stderr_collector_;
  std::thread broker_loop_;
};

}  // namespace mireval::host

#endif  // MIREVAL_TOOLS_HOST_CLIENT_HOST_CONNECTION_H_
