// Multiplexed streams against the bare socketpair they run on: bulk
// throughput of one stream and the round trip of a 100-byte message.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/conn.h"
#include "protocol/mux/session.h"

namespace {

using mireval::Conn;
using mireval::Result;
using mireval::Status;
using mireval::mux::Role;
using mireval::mux::Session;
using mireval::mux::SessionOptions;
using mireval::mux::Stream;

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kBulkPerIteration = 4 * 1024 * 1024;
constexpr size_t kMessage = 100;

// A socket end as a Conn, so both variants run the same loops.
class SocketConn : public Conn {
 public:
  explicit SocketConn(int fd) : fd_(fd) {}
  ~SocketConn() override { ::close(fd_); }
  Result<size_t> Read(uint8_t* buffer, size_t size) override {
    ssize_t n = ::read(fd_, buffer, size);
    if (n == 0) return Status::EndOfStream();
    if (n < 0) return Status::Error("read failed");
    return static_cast<size_t>(n);
  }
  Status Write(const uint8_t* data, size_t size) override {
    while (size > 0) {
      ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
      if (n <= 0) return Status::Error("write failed");
      data += n;
      size -= static_cast<size_t>(n);
    }
    return Status::Ok();
  }
  Status Close() override {
    ::shutdown(fd_, SHUT_WR);
    return Status::Ok();
  }

 private:
  int fd_;
};

// Two connected Conns: a raw socketpair, or one stream of a session pair.
struct Link {
  std::unique_ptr<Session> client, server;
  std::unique_ptr<Conn> near_end, far_end;
};

Link RawLink() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  Link link;
  link.near_end = std::make_unique<SocketConn>(fds[0]);
  link.far_end = std::make_unique<SocketConn>(fds[1]);
  return link;
}

Link MuxLink() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  Link link;
  SessionOptions options;
  link.client = Session::Start(fds[0], Role::kClient, nullptr, options);
  link.server = Session::Start(fds[1], Role::kServer, nullptr, options);
  auto opened = link.client->Open();
  auto accepted = link.server->Accept();
  if (!opened.ok() || !accepted.ok()) std::abort();
  link.near_end = std::move(opened).value();
  link.far_end = std::move(accepted).value();
  return link;
}

bool ReadFull(Conn* conn, uint8_t* buffer, size_t size) {
  while (size > 0) {
    Result<size_t> n = conn->Read(buffer, size);
    if (!n.ok()) return false;
    buffer += *n;
    size -= *n;
  }
  return true;
}

void Bulk(benchmark::State& state, Link link) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::vector<uint8_t> chunk(kChunk, 0x5a);
    while (!stop.load() && link.far_end->Write(chunk.data(), chunk.size()).ok()) {
    }
    (void)link.far_end->Close();
  });
  std::vector<uint8_t> buffer(kChunk);
  for (auto _ : state) {
    size_t got = 0;
    while (got < kBulkPerIteration) {
      Result<size_t> n = link.near_end->Read(buffer.data(), buffer.size());
      if (!n.ok()) {
        state.SkipWithError("read failed");
        break;
      }
      got += *n;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulkPerIteration));
  stop = true;
  while (link.near_end->Read(buffer.data(), buffer.size()).ok()) {
  }
  writer.join();
}

void RoundTrip(benchmark::State& state, Link link) {
  std::thread echo([&] {
    uint8_t message[kMessage];
    while (ReadFull(link.far_end.get(), message, kMessage) &&
           link.far_end->Write(message, kMessage).ok()) {
    }
  });
  uint8_t message[kMessage] = {1, 2, 3};
  for (auto _ : state) {
    if (!link.near_end->Write(message, kMessage).ok() ||
        !ReadFull(link.near_end.get(), message, kMessage)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  (void)link.near_end->Close();
  echo.join();
}

void BM_BulkRaw(benchmark::State& state) { Bulk(state, RawLink()); }
void BM_BulkMux(benchmark::State& state) { Bulk(state, MuxLink()); }
void BM_RoundTripRaw(benchmark::State& state) { RoundTrip(state, RawLink()); }
void BM_RoundTripMux(benchmark::State& state) { RoundTrip(state, MuxLink()); }

BENCHMARK(BM_BulkRaw)->UseRealTime();
BENCHMARK(BM_BulkMux)->UseRealTime();
BENCHMARK(BM_RoundTripRaw)->UseRealTime();
BENCHMARK(BM_RoundTripMux)->UseRealTime();

}  // namespace
