// Multiplexed streams against the bare socketpair they run on: bulk
// throughput of one stream and the round trip of a 100-byte message.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "common/conn.h"
#include "protocol/mux/session.h"

namespace {

using mireval::Conn;
using mireval::Result;
using mireval::Status;
using mireval::bench::Median;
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

// One message out on the near end and back; false when either way failed.
bool Exchange(Link& link, uint8_t* message) {
  return link.near_end->Write(message, kMessage).ok() &&
         ReadFull(link.near_end.get(), message, kMessage);
}

// The far end answers one message with itself; false once the link ends.
bool Echo(Link& link) {
  uint8_t message[kMessage];
  return ReadFull(link.far_end.get(), message, kMessage) &&
         link.far_end->Write(message, kMessage).ok();
}

// Reads `total` bytes from the near end; false when a read failed.
bool ReadBulk(Link& link, size_t total, std::vector<uint8_t>& buffer) {
  for (size_t got = 0; got < total;) {
    Result<size_t> n = link.near_end->Read(buffer.data(), buffer.size());
    if (!n.ok()) return false;
    got += *n;
  }
  return true;
}

// Writes 64 KiB chunks on `link` until told to stop or the link ends.
std::thread StartWriter(Link& link, const std::atomic<bool>& stop) {
  return std::thread([&link, &stop] {
    std::vector<uint8_t> chunk(kChunk, 0x5a);
    while (!stop.load() && link.far_end->Write(chunk.data(), chunk.size()).ok()) {
    }
    (void)link.far_end->Close();
  });
}

void Drain(Link& link, std::vector<uint8_t>& buffer) {
  while (link.near_end->Read(buffer.data(), buffer.size()).ok()) {
  }
}

void Bulk(benchmark::State& state, Link link) {
  std::atomic<bool> stop{false};
  std::thread writer = StartWriter(link, stop);
  std::vector<uint8_t> buffer(kChunk);
  for (auto _ : state) {
    if (!ReadBulk(link, kBulkPerIteration, buffer)) {
      state.SkipWithError("read failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBulkPerIteration));
  stop = true;
  Drain(link, buffer);
  writer.join();
}

void RoundTrip(benchmark::State& state, Link link) {
  std::thread echo([&link] {
    while (Echo(link)) {
    }
  });
  uint8_t message[kMessage] = {1, 2, 3};
  for (auto _ : state) {
    if (!Exchange(link, message)) {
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

// The ratios, each measured against its reference in the same run: blocks of
// the raw socketpair and of the multiplexed stream alternate, so both see the
// same machine load, and the medians of the blocks are compared.
constexpr int kBlocks = 40;

using Clock = std::chrono::steady_clock;

// Echoes blocks of 100-byte messages, each block on the link it is told, on
// one thread for both links: raw and multiplexed blocks then run on the same
// pair of threads, wherever the scheduler placed them.
class BlockEcho {
 public:
  BlockEcho() : thread_([this] { Run(); }) {}
  ~BlockEcho() {
    Serve(nullptr, 0);
    thread_.join();
  }
  // Has the echo thread answer `count` messages on `link` (null: end).
  void Serve(Link* link, int count) {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [this] { return !busy_; });
    link_ = link;
    count_ = count;
    busy_ = true;
    ordered_.notify_one();
  }

 private:
  void Run() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mu_);
      ordered_.wait(lock, [this] { return busy_; });
      Link* link = link_;
      int count = count_;
      lock.unlock();
      if (link == nullptr) return;
      for (int i = 0; i < count && Echo(*link); ++i) {
      }
      lock.lock();
      busy_ = false;
      done_.notify_one();
    }
  }

  std::mutex mu_;
  std::condition_variable ordered_, done_;
  Link* link_ = nullptr;
  int count_ = 0;
  bool busy_ = false;
  std::thread thread_;
};

// Mean round trip over `count` messages, in microseconds; < 0 on failure.
double RoundTripBlock(Link& link, int count) {
  uint8_t message[kMessage] = {1, 2, 3};
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (!Exchange(link, message)) return -1;
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

void BM_RoundTripRatio(benchmark::State& state) {
  constexpr int kPerBlock = 200;
  Link raw = RawLink(), mux = MuxLink();
  std::vector<double> raw_us, mux_us;
  {
    BlockEcho echo;
    for (auto _ : state) {
      for (int block = 0; block < kBlocks; ++block) {
        echo.Serve(&raw, kPerBlock);
        raw_us.push_back(RoundTripBlock(raw, kPerBlock));
        echo.Serve(&mux, kPerBlock);
        mux_us.push_back(RoundTripBlock(mux, kPerBlock));
        if (raw_us.back() < 0 || mux_us.back() < 0) {
          state.SkipWithError("round trip failed");
          break;
        }
      }
    }
  }
  const double r = Median(raw_us), m = Median(mux_us);
  state.counters["raw_us"] = r;
  state.counters["mux_us"] = m;
  state.counters["ratio_to_raw"] = m / r;
  std::printf("100-byte round trip: multiplexed %.1f us, raw socketpair %.1f us: %.2fx\n", m, r,
              m / r);
}
BENCHMARK(BM_RoundTripRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

// Throughput of reading `total` bytes from `link`, in MiB/s; < 0 on failure.
double BulkBlock(Link& link, size_t total, std::vector<uint8_t>& buffer) {
  const Clock::time_point start = Clock::now();
  if (!ReadBulk(link, total, buffer)) return -1;
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(total) / (1 << 20) / seconds;
}

void BM_BulkRatio(benchmark::State& state) {
  Link raw = RawLink(), mux = MuxLink();
  std::atomic<bool> stop{false};
  std::thread raw_writer = StartWriter(raw, stop), mux_writer = StartWriter(mux, stop);
  std::vector<uint8_t> buffer(kChunk);
  std::vector<double> raw_mibs, mux_mibs;
  for (auto _ : state) {
    for (int block = 0; block < kBlocks; ++block) {
      raw_mibs.push_back(BulkBlock(raw, kBulkPerIteration, buffer));
      mux_mibs.push_back(BulkBlock(mux, kBulkPerIteration, buffer));
      if (raw_mibs.back() < 0 || mux_mibs.back() < 0) {
        state.SkipWithError("read failed");
        break;
      }
    }
  }
  stop = true;
  Drain(raw, buffer);
  Drain(mux, buffer);
  raw_writer.join();
  mux_writer.join();
  const double r = Median(raw_mibs), m = Median(mux_mibs);
  state.counters["raw_MiBps"] = r;
  state.counters["mux_MiBps"] = m;
  state.counters["share_of_raw"] = m / r;
  std::printf("bulk: multiplexed %.0f MiB/s, raw socketpair %.0f MiB/s: %.0f%% of raw\n", m, r,
              100 * m / r);
}
BENCHMARK(BM_BulkRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
