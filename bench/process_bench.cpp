// The whole process as the host meets it: from starting the executable to its
// handshake line (beside /bin/echo started the same way, for the cost of
// starting any process here), the round trip of a small call, many
// concurrent calls on one provider stream, and the resident memory once the
// provider is dispensed. Each benchmark prints its figure.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/records.h"
#include "host_client/host.h"
#include "host_client/plugin_process.h"
#include "support/instance_block.h"

namespace {

using Clock = std::chrono::steady_clock;
using mireval::Value;
using mireval::host::Host;
using mireval::host::LaunchOptions;
using mireval::host::PluginProcess;

constexpr int kStartRuns = 50;
constexpr auto kWait = std::chrono::milliseconds(5000);

std::string PluginPath() { return std::string(MIREVAL_BINARY_DIR) + "/terraform-provider-mireval"; }

// A private temporary directory for the plug-ins' sockets, removed at exit.
const std::string& SocketDir() {
  static const std::string dir = [] {
    std::string pattern = std::filesystem::temp_directory_path() / "process-bench-XXXXXX";
    std::string made = mkdtemp(pattern.data());
    std::atexit([] { std::filesystem::remove_all(SocketDir()); });
    return made;
  }();
  return dir;
}

double MedianMicros(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Start to the first line on standard output: the handshake line of the
// plug-in, the empty line of /bin/echo started the same way (the cost of
// starting any small dynamically linked program here). The runs of the two
// alternate so both see the same machine load.
void BM_StartToHandshake(benchmark::State& state) {
  std::vector<double> plugin, baseline;
  for (auto _ : state) {
    for (int i = 0; i < kStartRuns; ++i) {
      LaunchOptions opts;
      opts.executable = PluginPath();
      opts.tmpdir = SocketDir();
      Clock::time_point t0 = Clock::now();
      auto proc = PluginProcess::Start(opts);
      if (!proc.ok()) return state.SkipWithError(proc.status().message().c_str());
      auto handshake = (*proc)->ReadHandshake(kWait);
      Clock::time_point t1 = Clock::now();
      if (!handshake.ok()) return state.SkipWithError(handshake.status().message().c_str());
      plugin.push_back(Micros(t1 - t0));
      (*proc)->Kill();
      unlink(handshake->address.c_str());

      LaunchOptions echo;
      echo.executable = "/bin/echo";
      echo.cookie.reset();
      t0 = Clock::now();
      auto baseline_proc = PluginProcess::Start(echo);
      if (!baseline_proc.ok()) return state.SkipWithError("cannot start /bin/echo");
      (*baseline_proc)->standard_output().WaitForText("\n", kWait);
      t1 = Clock::now();
      baseline.push_back(Micros(t1 - t0));
    }
  }
  double p = MedianMicros(plugin), b = MedianMicros(baseline);
  state.counters["handshake_median_us"] = p;
  state.counters["bin_echo_median_us"] = b;
  state.counters["ratio_to_echo"] = p / b;
  std::printf("start to handshake line: median %.0f us over %d runs (/bin/echo: %.0f us, %.2fx)\n",
              p, kStartRuns, b, p / b);
}
BENCHMARK(BM_StartToHandshake)->Iterations(1)->Unit(benchmark::kMillisecond);

// One plug-in for the call benchmarks, started on first use.
Host* SharedHost() {
  static std::unique_ptr<Host> host = [] {
    LaunchOptions opts;
    opts.executable = PluginPath();
    opts.tmpdir = SocketDir();
    auto launched = Host::Launch(opts);
    return launched.ok() ? std::move(*launched) : nullptr;
  }();
  return host.get();
}

void BM_ResourcesRoundTrip(benchmark::State& state) {
  Host* host = SharedHost();
  if (host == nullptr) return state.SkipWithError("cannot launch the plug-in");
  std::vector<double> times;
  times.reserve(state.max_iterations);
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    auto resources = host->provider().Resources();
    times.push_back(Micros(Clock::now() - t0));
    if (!resources.ok() || resources->size() != 1) {
      return state.SkipWithError("Plugin.Resources failed");
    }
  }
  double median = MedianMicros(times);
  state.counters["median_us"] = median;
  std::printf("Plugin.Resources round trip: median %.1f us over %zu calls\n", median, times.size());
}
BENCHMARK(BM_ResourcesRoundTrip)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// 1,000 "Plugin.Diff" calls sent at once on the one provider stream, each
// from its own thread; the time from their release to the last answer.
void BM_ThousandConcurrentDiffs(benchmark::State& state) {
  constexpr int kCalls = 1000;
  Host* host = SharedHost();
  if (host == nullptr) return state.SkipWithError("cannot launch the plug-in");
  const auto config = mireval::support::InstanceBlock().NewConfig();
  mireval::framework::InstanceInfo info;
  info.Id = "mireval_instance.bench";
  info.ModulePath = {"root"};
  info.Type = "mireval_instance";
  std::vector<double> totals;
  for (auto _ : state) {
    std::mutex mu;
    std::condition_variable go;
    bool released = false;
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    threads.reserve(kCalls);
    for (int i = 0; i < kCalls; ++i) {
      threads.emplace_back([&] {
        {
          std::unique_lock<std::mutex> lock(mu);
          go.wait(lock, [&] { return released; });
        }
        auto reply = host->provider().Diff(&info, nullptr, config.get());
        if (reply.ok() && reply->Diff && !reply->Error) ++answered;
      });
    }
    Clock::time_point t0 = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mu);
      released = true;
    }
    go.notify_all();
    for (std::thread& t : threads) t.join();
    totals.push_back(Micros(Clock::now() - t0) / 1000);
    if (answered != kCalls) return state.SkipWithError("not every Plugin.Diff was answered");
  }
  double median = MedianMicros(totals);
  state.counters["total_ms"] = median;
  std::printf(
      "1000 concurrent Plugin.Diff calls: all answered, median total %.1f ms over %zu runs\n",
      median, totals.size());
}
BENCHMARK(BM_ThousandConcurrentDiffs)->Iterations(5)->Unit(benchmark::kMillisecond);

// VmRSS of a freshly started plug-in once the provider is dispensed.
void BM_ResidentMemoryAfterDispense(benchmark::State& state) {
  long kib = -1;
  for (auto _ : state) {
    LaunchOptions opts;
    opts.executable = PluginPath();
    opts.tmpdir = SocketDir();
    auto host = Host::Launch(opts);
    if (!host.ok()) return state.SkipWithError(host.status().message().c_str());
    std::ifstream status("/proc/" + std::to_string((*host)->process().pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) kib = std::stol(line.substr(6));
    }
    (void)(*host)->Stop();
  }
  if (kib < 0) return state.SkipWithError("no VmRSS line");
  state.counters["VmRSS_KiB"] = kib;
  std::printf("resident memory after dispense: %ld KiB (%.1f MB)\n", kib, kib / 1024.0);
}
BENCHMARK(BM_ResidentMemoryAfterDispense)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
