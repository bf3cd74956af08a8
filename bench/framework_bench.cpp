// Planning speed: the framework's Diff of the instance block on records
// already decoded, as the plug-in gets them from the host, with extra keys in
// the configuration that planning never reads. The argument is the number of
// extra keys; compare each run with its /0 run of the same benchmark: keys a
// Diff does not read should cost (close to) nothing.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "framework/records.h"
#include "framework/schema.h"
#include "provider/instance.h"
#include "provider/provider.h"
#include "value/value.h"

namespace {

using mireval::Value;
using mireval::framework::DiffOutcome;
using mireval::framework::InstanceInfo;
using mireval::framework::InstanceState;
using mireval::framework::ResourceConfig;

// The nine configured texts plus `extra` keys no declaration names; the raw
// and the interpolated forms are the same, as for a block without
// references.
std::unique_ptr<ResourceConfig> InstanceBlock(int extra) {
  auto config = std::make_unique<ResourceConfig>();
  config->Raw.emplace();
  for (const char* k : mireval::provider::kInstanceRequiredKeys)
    (*config->Raw)[k] = Value::String(std::string(k) + "-v");
  for (int i = 0; i < extra; ++i) {
    std::string n = std::to_string(100000 + i);
    (*config->Raw)["extra_" + n] = Value::String("extra configured value " + n);
  }
  config->Config = config->Raw;
  return config;
}

// The state the creation of InstanceBlock leaves behind.
std::unique_ptr<InstanceState> RecordedInstance() {
  auto state = std::make_unique<InstanceState>();
  state->ID = "i-100";
  state->Attributes.emplace();
  for (const char* k : mireval::provider::kInstanceRequiredKeys)
    (*state->Attributes)[k] = std::string(k) + "-v";
  (*state->Attributes)["external_ip_address"] = "198.51.100.7";
  (*state->Attributes)["internal_ip_address"] = "10.0.0.7";
  (*state->Attributes)["id"] = "i-100";
  state->Meta = mireval::ValueMap{{"schema_version", Value::String("1")}};
  return state;
}

void RunDiff(benchmark::State& bench, const InstanceState* state) {
  std::unique_ptr<mireval::framework::Provider> provider = mireval::provider::Provider();
  InstanceInfo info{
      .Id = "mireval_instance.web", .ModulePath = {"root"}, .Type = "mireval_instance"};
  std::unique_ptr<ResourceConfig> config = InstanceBlock(static_cast<int>(bench.range(0)));
  for (auto _ : bench) {
    DiffOutcome out = provider->Diff(&info, state, config.get());
    benchmark::DoNotOptimize(out);
  }
}

// A new instance: eleven entries planned.
void BM_DiffNewInstance(benchmark::State& bench) { RunDiff(bench, nullptr); }
BENCHMARK(BM_DiffNewInstance)->Arg(0)->Arg(100)->Arg(1000);

// The same block against the state its creation produced: no diff.
void BM_DiffRecordedInstance(benchmark::State& bench) {
  std::unique_ptr<InstanceState> state = RecordedInstance();
  RunDiff(bench, state.get());
}
BENCHMARK(BM_DiffRecordedInstance)->Arg(0)->Arg(100)->Arg(1000);

}  // namespace
