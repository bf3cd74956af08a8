// Calls on many streams of one plug-in connection, as a host with several
// provider configurations makes them: the throughput of one caller on each
// of 1, 8 and 64 provider streams, the latency of 512, two calls on two
// streams against one, a thousand calls on a thousand streams, and a Diff
// right after a "Plugin.Input" against a Diff after a Diff, and 512 streams
// through a host whose reading waits on its blocking writes against the same
// host with queued writes. Each benchmark prints its figures and the ratio
// its target is stated in.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "framework/records.h"
#include "host_client/host.h"
#include "socket_relay.h"
#include "support/instance_block.h"

namespace {

using mireval::bench::Median;
using mireval::bench::PluginPath;
using mireval::bench::SocketDir;
using Clock = std::chrono::steady_clock;
using mireval::bench::SocketRelay;
using mireval::host::Host;
using mireval::host::HostConnection;
using mireval::host::LaunchOptions;
using mireval::host::ProviderClient;

std::unique_ptr<Host> Launch() {
  LaunchOptions opts;
  opts.executable = PluginPath();
  opts.tmpdir = SocketDir();
  auto launched = Host::Launch(opts);
  return launched.ok() ? std::move(*launched) : nullptr;
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// One Diff of the nine-attribute instance block, as a creation.
class DiffCall {
 public:
  DiffCall() : config_(mireval::support::InstanceBlock().NewConfig()) {
    info_.Id = "mireval_instance.bench";
    info_.ModulePath = {"root"};
    info_.Type = "mireval_instance";
  }
  bool On(ProviderClient* provider) const {
    auto reply = provider->Diff(&info_, nullptr, config_.get());
    return reply.ok() && reply->Diff && !reply->Error;
  }

 private:
  mireval::framework::InstanceInfo info_;
  std::unique_ptr<mireval::framework::ResourceConfig> config_;
};

// `count` more provider streams of `connection`.
std::vector<std::unique_ptr<ProviderClient>> Dispense(HostConnection& connection, int count) {
  std::vector<std::unique_ptr<ProviderClient>> streams;
  for (int i = 0; i < count; ++i) {
    auto provider = connection.DispenseProvider();
    if (!provider.ok()) return {};
    streams.push_back(std::move(*provider));
  }
  return streams;
}

struct Throughput {
  double calls_per_second = 0;
  double p50_us = 0;
  double max_us = 0;
};

// One caller on each of the first `count` streams, sequential Diffs for
// `duration`.
Throughput OneCallerEach(const std::vector<std::unique_ptr<ProviderClient>>& streams, size_t count,
                         std::chrono::milliseconds duration) {
  const DiffCall diff;
  std::atomic<bool> failed{false};
  std::vector<std::vector<double>> times(count);
  std::vector<std::thread> callers;
  const Clock::time_point start = Clock::now() + std::chrono::milliseconds(50);
  const Clock::time_point end = start + duration;
  for (size_t i = 0; i < count; ++i) {
    callers.emplace_back([&, i] {
      while (Clock::now() < start) std::this_thread::yield();
      for (Clock::time_point t = Clock::now(); t < end; t = Clock::now()) {
        if (!diff.On(streams[i].get())) {
          failed = true;
          return;
        }
        times[i].push_back(Micros(Clock::now() - t));
      }
    });
  }
  for (std::thread& t : callers) t.join();
  std::vector<double> all;
  for (auto& v : times) all.insert(all.end(), v.begin(), v.end());
  if (failed) return {};
  const double seconds = std::chrono::duration<double>(duration).count();
  const double max_us = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
  return {static_cast<double>(all.size()) / seconds, Median(all), max_us};
}

void BM_StreamsTimesOneCaller(benchmark::State& state) {
  auto host = Launch();
  if (!host) return state.SkipWithError("cannot launch the plug-in");
  auto streams = Dispense(host->connection(), 512);
  if (streams.size() != 512) return state.SkipWithError("dispensing failed");
  Throughput t1, t8, t64, t512;
  for (auto _ : state) {
    t1 = OneCallerEach(streams, 1, std::chrono::milliseconds(1000));
    t8 = OneCallerEach(streams, 8, std::chrono::milliseconds(1000));
    t64 = OneCallerEach(streams, 64, std::chrono::milliseconds(1000));
    t512 = OneCallerEach(streams, 512, std::chrono::milliseconds(2000));
  }
  if (t1.calls_per_second == 0 || t8.calls_per_second == 0) {
    return state.SkipWithError("a Diff failed");
  }
  state.counters["1x1_per_s"] = t1.calls_per_second;
  state.counters["8x1_per_s"] = t8.calls_per_second;
  state.counters["64x1_per_s"] = t64.calls_per_second;
  state.counters["8x1_over_1x1"] = t8.calls_per_second / t1.calls_per_second;
  state.counters["64x1_over_8x1"] = t64.calls_per_second / t8.calls_per_second;
  state.counters["512x1_p50_us"] = t512.p50_us;
  std::printf(
      "Diffs, one caller per stream: 1x1 %.0f/s (p50 %.0f us), 8x1 %.0f/s (%.2fx), 64x1 %.0f/s "
      "(%.2fx of 8x1), 512x1 %.0f/s p50 %.0f us\n",
      t1.calls_per_second, t1.p50_us, t8.calls_per_second,
      t8.calls_per_second / t1.calls_per_second, t64.calls_per_second,
      t64.calls_per_second / t8.calls_per_second, t512.calls_per_second, t512.p50_us);
}
BENCHMARK(BM_StreamsTimesOneCaller)->Iterations(1)->Unit(benchmark::kMillisecond);

// Wall time of one Diff on each of `streams` at once (one thread each).
double AllAtOnce(const std::vector<std::unique_ptr<ProviderClient>>& streams, size_t count) {
  const DiffCall diff;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false}, failed{false};
  std::vector<std::thread> callers;
  for (size_t i = 0; i < count; ++i) {
    callers.emplace_back([&, i] {
      ++ready;
      while (!go) std::this_thread::yield();
      if (!diff.On(streams[i].get())) failed = true;
    });
  }
  while (ready < static_cast<int>(count)) std::this_thread::yield();
  const Clock::time_point t0 = Clock::now();
  go = true;
  for (std::thread& t : callers) t.join();
  return failed ? -1 : Micros(Clock::now() - t0);
}

void BM_HostClientCallsOnManyStreams(benchmark::State& state) {
  auto host = Launch();
  if (!host) return state.SkipWithError("cannot launch the plug-in");
  auto streams = Dispense(host->connection(), 1000);
  if (streams.size() != 1000) return state.SkipWithError("dispensing failed");
  std::vector<double> one, two, thousand;
  for (auto _ : state) {
    for (int round = 0; round < 100; ++round) {
      one.push_back(AllAtOnce(streams, 1));
      two.push_back(AllAtOnce(streams, 2));
    }
    for (int round = 0; round < 5; ++round) thousand.push_back(AllAtOnce(streams, 1000));
  }
  for (const auto* v : {&one, &two, &thousand}) {
    if (std::find(v->begin(), v->end(), -1.0) != v->end()) {
      return state.SkipWithError("a Diff failed");
    }
  }
  const double one_us = Median(one), two_us = Median(two), thousand_ms = Median(thousand) / 1000;
  state.counters["one_call_us"] = one_us;
  state.counters["two_streams_us"] = two_us;
  state.counters["two_over_one"] = two_us / one_us;
  state.counters["thousand_streams_ms"] = thousand_ms;
  std::printf(
      "host client: one call %.0f us, two calls on two streams %.0f us (%.2fx); 1000 calls on "
      "1000 streams %.1f ms\n",
      one_us, two_us, two_us / one_us, thousand_ms);
}
BENCHMARK(BM_HostClientCallsOnManyStreams)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DiffAfterInput(benchmark::State& state) {
  auto host = Launch();
  if (!host) return state.SkipWithError("cannot launch the plug-in");
  ProviderClient& provider = host->provider();
  const DiffCall diff;
  auto answer = [](const mireval::framework::InputOpts&) -> mireval::Result<std::string> {
    return std::string("answer");
  };
  auto timed_diff = [&](std::vector<double>* into) {
    const Clock::time_point t0 = Clock::now();
    if (!diff.On(&provider)) return false;
    into->push_back(Micros(Clock::now() - t0));
    return true;
  };
  std::vector<double> after_diff, after_input;
  for (auto _ : state) {
    for (int round = 0; round < 60; ++round) {
      if (!diff.On(&provider) || !timed_diff(&after_diff)) return state.SkipWithError("Diff");
      if (!provider.Input(nullptr, answer).ok()) return state.SkipWithError("Input failed");
      if (!timed_diff(&after_input)) return state.SkipWithError("Diff failed");
    }
  }
  const double d = Median(after_diff), i = Median(after_input);
  size_t slow = static_cast<size_t>(
      std::count_if(after_input.begin(), after_input.end(), [](double us) { return us >= 4000; }));
  state.counters["after_diff_us"] = d;
  state.counters["after_input_us"] = i;
  state.counters["ratio"] = i / d;
  std::printf(
      "Diff after a Diff: median %.0f us; after a Plugin.Input: %.0f us (%.2fx), %zu of %zu at "
      "4 ms or more\n",
      d, i, i / d, slow, after_input.size());
}
BENCHMARK(BM_DiffAfterInput)->Iterations(1)->Unit(benchmark::kMillisecond);

// A new connection to the plug-in's socket whose buffers hold 4 KiB, so the
// host's writes block as soon as the plug-in stops reading; -1 on failure.
int ConnectSmallBuffered(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int size = 4096;
  for (int option : {SO_SNDBUF, SO_RCVBUF}) {
    (void)::setsockopt(fd, SOL_SOCKET, option, &size, sizeof size);
  }
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, path.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One caller on each of 512 provider streams of a new connection, for 2 s,
// through a host that writes as `mode` says. Nothing measured on failure.
Throughput Through512Streams(const Host& host, SocketRelay::Mode mode) {
  int plugin_fd = ConnectSmallBuffered(host.handshake().address);
  if (plugin_fd < 0) return {};
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    ::close(plugin_fd);
    return {};
  }
  SocketRelay relay(pair[1], plugin_fd, mode);
  auto connection = HostConnection::Attach(pair[0]);
  if (!connection.ok()) return {};
  auto streams = Dispense(**connection, 512);
  if (streams.size() != 512) return {};
  return OneCallerEach(streams, 512, std::chrono::milliseconds(2000));
}

// The plug-in must read its connection while its own replies wait for the
// socket: a host that reads nothing while its writes block would otherwise
// leave both sides writing, with only the background receiver's takeovers
// to move the bytes.
void BM_BlockingWriteHostRatio(benchmark::State& state) {
  auto host = Launch();
  if (!host) return state.SkipWithError("cannot launch the plug-in");
  if (host->handshake().network != "unix") return state.SkipWithError("not a unix socket");
  Throughput queued, blocking;
  for (auto _ : state) {
    queued = Through512Streams(*host, SocketRelay::Mode::kWritesQueued);
    blocking = Through512Streams(*host, SocketRelay::Mode::kWritesBlockReading);
  }
  if (queued.calls_per_second == 0 || blocking.calls_per_second == 0) {
    return state.SkipWithError("a connection or a Diff failed");
  }
  const double ratio = blocking.p50_us / queued.p50_us;
  state.counters["queued_p50_us"] = queued.p50_us;
  state.counters["queued_max_us"] = queued.max_us;
  state.counters["blocking_p50_us"] = blocking.p50_us;
  state.counters["blocking_max_us"] = blocking.max_us;
  state.counters["blocking_over_queued"] = ratio;
  std::printf(
      "512x1 Diffs, 4 KiB socket buffers: host with queued writes %.0f/s p50 %.0f us max %.0f "
      "us; host whose writes block its reading %.0f/s p50 %.0f us max %.0f us (p50 %.2fx)\n",
      queued.calls_per_second, queued.p50_us, queued.max_us, blocking.calls_per_second,
      blocking.p50_us, blocking.max_us, ratio);
}
BENCHMARK(BM_BlockingWriteHostRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
