/*
 * Takes a plug-in from process start to reaped exit. Launch fills a Host in the order process,
 * handshake, connection, provider, each step needing the one before; a failed step returns early
 * and the destructor of the half-filled Host ends whatever already runs. Stop and the destructor
 * both go through PluginProcess::End, with QuitAsker supplying the polite request.
 */
#include "host_client/host.h"

namespace mireval::host {

Result<std::unique_ptr<Host>> Host::Launch(const LaunchOptions& options,
                                           std::chrono::milliseconds handshake_timeout) {
  std::unique_ptr<Host> host(new Host());
  Result<std::unique_ptr<PluginProcess>> process = PluginProcess::Start(options);
  if (!process.ok()) return process.status();
  host->process_ = std::move(*process);
  Result<Handshake> handshake = host->process_->ReadHandshake(handshake_timeout);
  if (!handshake.ok()) return handshake.status();
  host->handshake_ = *handshake;
  // Handshake::Parse also accepts tcp, but the connection made below dials Unix sockets only.
  if (host->handshake_.network != "unix") {
    return Status::Error("the plug-in announced network " + host->handshake_.network);
  }
  Result<std::unique_ptr<HostConnection>> connection =
      HostConnection::Connect(host->handshake_.address);
  if (!connection.ok()) return connection.status();
  host->connection_ = std::move(*connection);
  Result<std::unique_ptr<ProviderClient>> provider = host->connection_->DispenseProvider();
  if (!provider.ok()) return provider.status();
  host->provider_ = std::move(*provider);
  return host;
}

Host::~Host() {
  // The process is ended before the connection is released, because the quit request travels over
  // that connection.
  if (process_)
    (void)process_->End(QuitAsker(), connection_ ? kQuitGrace : std::chrono::milliseconds(0));
  provider_.reset();
  connection_.reset();
}

std::function<Status()> Host::QuitAsker() {
  // End skips the request when the function is empty.
  if (!connection_) return nullptr;
  return [this] { return connection_->Quit(); };
}

Result<ExitStatus> Host::Stop(std::chrono::milliseconds timeout) {
  return process_->End(QuitAsker(), timeout);
}

}  // namespace mireval::host
