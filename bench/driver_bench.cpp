// The driver's cost per instance, through the built plug-in configured
// against the service stand-in: the wall time of planning 500 new instances
// (per instance), and the driver's own CPU for applying 500 in-place changes
// beside applying 100, measured alternately in the same run (the ratio shows
// whether the cost per instance grows with the number of instances). The
// changes are in-place updates, which reach no service: a creation would add
// the plug-in's fixed pause before its first read and nothing the driver
// does. The CPU is this process's (the driver's engine and host client); the
// plug-in is a child process and the stand-in stays idle.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "driver/config.h"
#include "driver/engine.h"
#include "driver/host_calls.h"
#include "driver/state_file.h"
#include "host_client/host.h"
#include "standin.h"

namespace {

using mireval::bench::Median;
using Clock = std::chrono::steady_clock;
using mireval::driver::Configuration;
using mireval::driver::Engine;
using mireval::driver::EngineOptions;
using mireval::driver::HostPluginCalls;
using mireval::driver::StateFile;
using mireval::driver::StoredInstance;

constexpr int kPlanned = 500;
constexpr int kSmallApply = 100;
constexpr int kLargeApply = 500;
constexpr int kApplyRounds = 3;

constexpr const char* kInstanceKeys[] = {"software_id",      "resource_id", "region_id",
                                         "instance_type_id", "isolated",    "key_pair_id",
                                         "disable_autostop", "opened_port", "name"};

// Everything the runs share: the stand-in, one running plug-in and a private
// directory for its socket and the state files. Made on first use.
struct Fixture {
  std::unique_ptr<mireval::standin::ServiceStandin> standin;
  std::unique_ptr<mireval::host::Host> host;
  std::unique_ptr<HostPluginCalls> calls;
  std::string dir;
  std::string error;  // non-empty: the set-up failed
};

Fixture& Shared() {
  static Fixture fixture = [] {
    Fixture f;
    mireval::standin::StandinOptions options;
    options.username = "bench";
    options.password = "pw";
    f.standin = std::make_unique<mireval::standin::ServiceStandin>(options);
    if (mireval::Status s = f.standin->Start(); !s.ok()) {
      f.error = "stand-in: " + s.message();
      return f;
    }
    setenv("SSL_CERT_FILE", f.standin->ca_file().c_str(), 1);
    std::string pattern = std::filesystem::temp_directory_path() / "driver-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      f.error = "cannot make a temporary directory";
      return f;
    }
    f.dir = pattern;
    std::atexit([] { std::filesystem::remove_all(Shared().dir); });
    mireval::host::LaunchOptions launch;
    launch.executable = std::string(MIREVAL_BINARY_DIR) + "/terraform-provider-mireval";
    launch.tmpdir = f.dir;
    auto launched = mireval::host::Host::Launch(launch);
    if (!launched.ok()) {
      f.error = "plug-in: " + launched.status().message();
      return f;
    }
    f.host = std::move(*launched);
    f.calls = std::make_unique<HostPluginCalls>(&f.host->provider());
    return f;
  }();
  return fixture;
}

std::string InstanceName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "i%04d", i);
  return name;
}

std::string AttributeValue(const std::string& key, const std::string& software) {
  return key == "software_id" ? software : "value-of-" + key;
}

// A configuration of `count` instances whose software is `software`.
std::optional<Configuration> MakeConfiguration(int count, const std::string& software,
                                               const std::string& endpoint) {
  std::string text = R"({"provider": {"mireval": {"username": "bench", "password": "pw",
      "endpoint": ")" +
                     endpoint +
                     R"(", "timeout": 10, "max_retries": 0}}, "resource": {"mireval_instance": {)";
  for (int i = 0; i < count; ++i) {
    text += (i ? ", \"" : "\"") + InstanceName(i) + "\": {";
    for (const char* key : kInstanceKeys) {
      text += std::string(key == kInstanceKeys[0] ? "" : ", ") + "\"" + key + "\": \"" +
              AttributeValue(key, software) + "\"";
    }
    text += "}";
  }
  text += "}}}";
  auto config = mireval::driver::ParseConfiguration(
      text, {{}, [](const std::string&) { return std::optional<std::string>(); }});
  if (!config.ok()) return std::nullopt;
  return std::move(*config);
}

// A state of `count` created instances with the software "sw-1", as the
// plug-in records them.
StateFile MakeState(int count) {
  StateFile state;
  for (int i = 0; i < count; ++i) {
    StoredInstance stored;
    stored.type = "mireval_instance";
    stored.name = InstanceName(i);
    stored.id = "i-" + std::to_string(10000000 + i);
    stored.attributes["id"] = stored.id;
    for (const char* key : kInstanceKeys) stored.attributes[key] = AttributeValue(key, "sw-1");
    stored.attributes["external_ip_address"] = "198.51.100.7";
    stored.attributes["internal_ip_address"] = "10.0.0.7";
    stored.meta = mireval::ValueMap{{"schema_version", mireval::Value::String("1")}};
    state.instances[stored.Address()] = std::move(stored);
  }
  return state;
}

// Runs `command` on a new engine over `config` with the state at `state_path`.
int RunEngine(Fixture& f, const Configuration& config, const std::string& state_path,
              int (Engine::*command)()) {
  std::ostringstream out;
  EngineOptions options;
  options.state_path = state_path;
  options.input = false;
  Engine engine(
      f.calls.get(), &config, &out,
      [](const mireval::driver::Question&) -> mireval::Result<std::string> {
        return mireval::Status::Error("no input");
      },
      options);
  int status = (engine.*command)();
  if (status != 0) std::fprintf(stderr, "%s", out.str().c_str());
  return status;
}

double CpuMillis() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// "plan" of 500 configured instances with no recorded state: validation of
// every block, the provider's configuration and 500 diffs.
void BM_PlanPerInstance(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  std::optional<Configuration> config = MakeConfiguration(kPlanned, "sw-1", f.standin->url());
  if (!config) return state.SkipWithError("configuration did not parse");
  const std::string state_path = f.dir + "/plan-state.json";
  std::vector<double> per_instance;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    int status = RunEngine(f, *config, state_path, &Engine::Plan);
    double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (status != 0) return state.SkipWithError("plan failed");
    per_instance.push_back(us / kPlanned);
  }
  double median = Median(per_instance);
  state.counters["us_per_instance"] = median;
  std::printf("plan of %d instances: median %.1f us per instance (target at most 200)\n", kPlanned,
              median);
}
BENCHMARK(BM_PlanPerInstance)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The driver's CPU for one apply of `count` in-place updates, from a fresh
// state of `count` recorded instances.
std::optional<double> ApplyCpu(Fixture& f, int count) {
  std::optional<Configuration> config = MakeConfiguration(count, "sw-2", f.standin->url());
  if (!config) return std::nullopt;
  const std::string state_path = f.dir + "/apply-state-" + std::to_string(count) + ".json";
  StateFile recorded = MakeState(count);
  if (!mireval::driver::SaveState(state_path, &recorded).ok()) return std::nullopt;
  double before = CpuMillis();
  int status = RunEngine(f, *config, state_path, &Engine::Apply);
  double cpu = CpuMillis() - before;
  if (status != 0) return std::nullopt;
  return cpu;
}

void BM_ApplyCpuLargeOverSmall(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  std::vector<double> small, large;
  for (auto _ : state) {
    for (int round = 0; round < kApplyRounds; ++round) {
      std::optional<double> s = ApplyCpu(f, kSmallApply);
      std::optional<double> l = ApplyCpu(f, kLargeApply);
      if (!s || !l) return state.SkipWithError("apply failed");
      small.push_back(*s);
      large.push_back(*l);
    }
  }
  double s = Median(small), l = Median(large);
  state.counters["cpu_ms_100"] = s;
  state.counters["cpu_ms_500"] = l;
  state.counters["ratio_500_to_100"] = l / s;
  std::printf(
      "apply CPU: %d instances %.1f ms (%.0f us each), %d instances %.1f ms (%.0f us each); "
      "ratio %.2f (target at most 6)\n",
      kSmallApply, s, s * 1e3 / kSmallApply, kLargeApply, l, l * 1e3 / kLargeApply, l / s);
}
BENCHMARK(BM_ApplyCpuLargeOverSmall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
