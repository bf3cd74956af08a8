/*
 * Builds the host's side of a plug-in connection over a Unix socket and tears it down again.
 * Attach starts the session, opens the three fixed streams, then starts two threads that copy
 * plug-in output into CollectedOutput buffers and a third that runs the broker's accept loop.
 * Calls go out through the control client; a dispensed id is dialled through the broker to obtain
 * a provider client. The threads hold plain pointers into the connection, so the destructor joins
 * them before those objects go away.
 */
#include "host_client/host_connection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "host_client/provider_client.h"
#include "protocol/mux/session.h"
#include "protocol/rpc/broker.h"
#include "protocol/rpc/client.h"
#include "protocol/rpc/encoding/envelope_records.h"

namespace mireval::host {
namespace {

Result<int> ConnectUnix(const std::string& path) {
  sockaddr_un addr{};
  // A length equal to the array is refused too, leaving room for the terminating zero: with the
  // 108 bytes of Linux, 107 is the longest path. The copy below adds no terminator; the zeroed
  // addr provides it.
  if (path.size() >= sizeof(addr.sun_path)) return Status::Error("socket path too long: " + path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status::Error(std::string("socket: ") + std::strerror(errno));
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, path.size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // The message is built before close, which may overwrite errno.
    Status s = Status::Error("dial unix " + path + ": " + std::strerror(errno));
    close(fd);
    return s;
  }
  return fd;
}

}  // namespace

Result<std::unique_ptr<HostConnection>> HostConnection::Connect(const std::string& socket_path,
                                                                Logger* mux_log) {
  Result<int> fd = ConnectUnix(socket_path);
  if (!fd.ok()) return fd.status();
  return Attach(*fd, mux_log);
}

Result<std::unique_ptr<HostConnection>> HostConnection::Attach(int fd, Logger* mux_log) {
  std::unique_ptr<HostConnection> c(new HostConnection());
  c->session_ = mux::Session::Start(fd, mux::Role::kClient, mux_log);
  if (!c->session_) return Status::Error("starting the multiplexer session failed");
  // The array order is the opening order and so decides which id each stream gets; swapping
  // entries would mix up control, output and error.
  std::unique_ptr<mux::Stream>* streams[] = {&c->control_stream_, &c->stdout_stream_,
                                             &c->stderr_stream_};
  for (std::unique_ptr<mux::Stream>* stream : streams) {
    Result<std::unique_ptr<mux::Stream>> opened = c->session_->Open();
    // Returning here destroys the connection before its threads exist, which is why the destructor
    // tests joinable.
    if (!opened.ok()) return opened.status();
    *stream = std::move(*opened);
  }
  c->control_ = std::make_unique<rpc::Client>(std::move(c->control_stream_));
  // The pointers stay valid when c is returned, because only the unique_ptr moves and the object
  // keeps its address.
  c->stdout_collector_ =
      std::thread(&HostConnection::Collect, c->stdout_stream_.get(), &c->stdout_);
  c->stderr_collector_ =
      std::thread(&HostConnection::Collect, c->stderr_stream_.get(), &c->stderr_);
  c->broker_ = std::make_unique<rpc::Broker>(c->session_.get());
  c->broker_loop_ = std::thread([broker = c->broker_.get()] { broker->AcceptLoop(); });
  return c;
}

HostConnection::~HostConnection() {
  // Closing the session comes first so that the collectors' reads and the accept loop can end;
  // otherwise the joins would wait on a live connection. The broker is freed only after its loop
  // is joined.
  Close();
  if (stdout_collector_.joinable()) stdout_collector_.join();
  if (stderr_collector_.joinable()) stderr_collector_.join();
  if (broker_loop_.joinable()) broker_loop_.join();
  // The control client's reader ends with the session.
  control_.reset();
  broker_.reset();
}

void HostConnection::Collect(mux::Stream* stream, CollectedOutput* into) {
  // Output is collected as it is read for the calls, never by taking the
  // reading from a caller waiting for its reply.
  stream->SetReaderHabit(mux::ReaderHabit::kPassive);
  uint8_t buffer[4096];
  for (;;) {
    Result<size_t> n = stream->Read(buffer, sizeof buffer);
    // The end of the stream and a read error are treated alike: what was collected stays, and
    // waiters are woken below.
    if (!n.ok()) break;
    into->Append(std::string_view(reinterpret_cast<const char*>(buffer), *n));
  }
  into->MarkClosed();
}

Result<uint32_t> HostConnection::Dispense(std::string_view plugin_name) {
  uint32_t id = 0;
  Status s = control_->Call("Dispenser.Dispense", std::string(plugin_name), &id);
  if (!s.ok()) return s;
  return id;
}

Result<std::unique_ptr<ProviderClient>> HostConnection::DispenseProvider() {
  Result<uint32_t> id = Dispense("provider");
  if (!id.ok()) return id.status();
  return DialProvider(*id);
}

Result<std::unique_ptr<ProviderClient>> HostConnection::DialProvider(uint32_t id) {
  Result<std::unique_ptr<mux::Stream>> stream = broker_->Dial(id);
  if (!stream.ok()) return stream.status();
  return std::make_unique<ProviderClient>(broker_.get(), std::move(*stream));
}

Status HostConnection::Quit() {
  rpc::EmptyRecord reply;
  Status s = control_->Call("Control.Quit", true, &reply);
  if (s.ok()) return s;
  // The plug-in exits at once, possibly before or while its reply is
  // written: a connection that ends is the quit taking effect.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // After a failed call, looks for the session's end once per millisecond for up to 2 seconds. If
  // the session is still open then, the call's original error is returned.
  while (std::chrono::steady_clock::now() < deadline) {
    if (session_->IsClosed()) return Status::Ok();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return s;
}

void HostConnection::Close() {
  if (session_) (void)session_->Close();
}

// A connection whose session never started counts as closed.
bool HostConnection::closed() const { return !session_ || session_->IsClosed(); }

}  // namespace mireval::host
