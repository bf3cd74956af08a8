// The whole process as the host meets it: from starting the executable to its
// handshake line (beside /bin/true started the same way, for the cost of
// starting any process here). Each benchmark prints its figure.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host_client/plugin_process.h"

namespace {

using Clock = std::chrono::steady_clock;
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

// Start to the first line on standard output, for the plug-in; start to the
// end of standard output, for /bin/true (which prints nothing). The runs of
// the two alternate so both see the same machine load.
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

      LaunchOptions truth;
      truth.executable = "/bin/true";
      truth.cookie.reset();
      t0 = Clock::now();
      auto baseline_proc = PluginProcess::Start(truth);
      if (!baseline_proc.ok()) return state.SkipWithError("cannot start /bin/true");
      (*baseline_proc)->standard_output().WaitForClose(kWait);
      t1 = Clock::now();
      baseline.push_back(Micros(t1 - t0));
    }
  }
  double p = MedianMicros(plugin), b = MedianMicros(baseline);
  state.counters["handshake_median_us"] = p;
  state.counters["bin_true_median_us"] = b;
  std::printf("start to handshake line: median %.0f us over %d runs (/bin/true: %.0f us)\n", p,
              kStartRuns, b);
}
BENCHMARK(BM_StartToHandshake)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
