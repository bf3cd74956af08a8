#include "mux_seeds.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "protocol/mux/session.h"

namespace mireval::fuzz {
namespace {

using Bytes = std::vector<uint8_t>;
using mux::Session;
using mux::Stream;
using Conversation = std::function<void(Session& client, Session& server)>;

// Copies `from` to `to` until `from` ends (appending to `record` when not
// null), then ends the writing side of `to`.
void Relay(int from, int to, Bytes* record) {
  uint8_t buffer[4096];
  for (;;) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0) break;
    if (record) record->insert(record->end(), buffer, buffer + n);
    for (ssize_t done = 0; done < n;) {
      ssize_t sent = ::send(to, buffer + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
      if (sent <= 0) break;
      done += sent;
    }
  }
  ::shutdown(to, SHUT_WR);
}

// Exits the program: a seed must come from a conversation that went as
// written.
void Require(bool ok) {
  if (!ok) std::abort();
}

std::unique_ptr<Stream> Opened(Session& session) {
  auto stream = session.Open();
  Require(stream.ok());
  return std::move(*stream);
}

std::unique_ptr<Stream> Accepted(Session& session) {
  auto stream = session.Accept();
  Require(stream.ok());
  return std::move(*stream);
}

void WriteText(Stream& stream, std::string_view text) {
  Require(stream.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size()).ok());
}

// Reads exactly `size` bytes.
void ReadBytes(Stream& stream, size_t size) {
  std::vector<uint8_t> buffer(size);
  for (size_t done = 0; done < size;) {
    auto n = stream.Read(buffer.data() + done, size - done);
    Require(n.ok());
    done += *n;
  }
}

// What the client sends while `conversation` runs between a client and a
// server session.
Bytes Record(const Conversation& conversation) {
  int client_fds[2];
  int server_fds[2];
  Require(::socketpair(AF_UNIX, SOCK_STREAM, 0, client_fds) == 0);
  Require(::socketpair(AF_UNIX, SOCK_STREAM, 0, server_fds) == 0);
  mux::SessionOptions options;
  options.enable_keep_alive = false;
  auto client = Session::Start(client_fds[0], mux::Role::kClient, nullptr, options);
  auto server = Session::Start(server_fds[0], mux::Role::kServer, nullptr, options);
  Require(client && server);
  Bytes sent;
  std::thread upstream(Relay, client_fds[1], server_fds[1], &sent);
  std::thread downstream(Relay, server_fds[1], client_fds[1], nullptr);
  conversation(*client, *server);
  client.reset();
  upstream.join();
  server.reset();
  downstream.join();
  ::close(client_fds[1]);
  ::close(server_fds[1]);
  return sent;
}

void OpenWriteClose(Session& client, Session& server) {
  auto mine = Opened(client);
  WriteText(*mine, "hello");
  auto theirs = Accepted(server);
  ReadBytes(*theirs, 5);
  WriteText(*theirs, "world");
  ReadBytes(*mine, 5);
  Require(mine->Close().ok());
  Require(theirs->Close().ok());
}

void AcceptAndAnswer(Session& client, Session& server) {
  auto theirs = Opened(server);
  auto mine = Accepted(client);
  WriteText(*theirs, "ping?");
  ReadBytes(*mine, 5);
  WriteText(*mine, "pong");
  ReadBytes(*theirs, 4);
  Require(mine->Close().ok());
}

// The second ping's answer shows that the go-away frame queued before it
// was sent.
void PingThenGoAway(Session& client, Session&) {
  Require(client.Ping().ok());
  Require(client.GoAway().ok());
  Require(client.Ping().ok());
}

// The client reads more than half its receive window on one stream (and so
// grants a window update) while it writes on a second.
void WindowUpdateBesideData(Session& client, Session& server) {
  auto first = Opened(client);
  auto second = Opened(client);
  WriteText(*first, "a");
  WriteText(*second, "b");
  auto first_there = Accepted(server);
  auto second_there = Accepted(server);
  WriteText(*first_there, std::string(140000, 'x'));
  ReadBytes(*first, 140000);
  WriteText(*second, "done");
  ReadBytes(*second_there, 5);
  Require(first->Close().ok());
  Require(second->Close().ok());
}

}  // namespace

std::vector<std::pair<std::string, std::vector<uint8_t>>> MuxSeeds() {
  return {{"open-write-close", Record(OpenWriteClose)},
          {"accept-and-answer", Record(AcceptAndAnswer)},
          {"ping-then-go-away", Record(PingThenGoAway)},
          {"window-update-beside-data", Record(WindowUpdateBesideData)}};
}

}  // namespace mireval::fuzz
