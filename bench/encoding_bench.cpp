// Value encoding speed: a typical "Plugin.Diff" argument on a warm stream
// (definitions already sent), and the decoding of a large configuration.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/records.h"
#include "protocol/framework_records_wire.h"
#include "protocol/provider_records.h"
#include "protocol/rpc/encoding/decoder.h"
#include "protocol/rpc/encoding/encoder.h"
#include "support/memory_conn.h"
#include "value/value.h"

namespace {

using namespace mireval;
using namespace mireval::rpc;
using mireval::Value;
using mireval::support::MemoryConn;

// Reads the same bytes again after each Rewind.
class ReplayConn : public Conn {
 public:
  explicit ReplayConn(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  void Rewind() { pos_ = 0; }
  // Hands out at most `size` of the bytes still ahead of pos_ and reports the end once none are
  // left: with 10 bytes, reads of 4 return 4, 4 and 2, and the fourth gets EndOfStream.
  Result<size_t> Read(uint8_t* buffer, size_t size) override {
    size_t n = std::min(size, bytes_.size() - pos_);
    if (n == 0) return Status::EndOfStream();
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  Status Write(const uint8_t*, size_t) override { return Status::Ok(); }
  Status Close() override { return Status::Ok(); }

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

ResourceProviderDiffArgs TypicalDiffArgs() {
  ResourceProviderDiffArgs args;
  args.Info = std::make_unique<framework::InstanceInfo>();
  args.Info->Id = "mireval_instance.web";
  args.Info->ModulePath = {"root"};
  args.Info->Type = "mireval_instance";
  args.State = std::make_unique<framework::InstanceState>();
  args.State->ID = "4f1c2a9e-0b7d-4e21-9c55-1a2b3c4d5e6f";
  args.State->Attributes.emplace();
  const char* keys[] = {"id",
                        "name",
                        "description",
                        "image",
                        "flavor",
                        "zone",
                        "network",
                        "ssh_key",
                        "user_data",
                        "tag",
                        "internal_ip_address",
                        "external_ip_address"};
  for (const char* k : keys) (*args.State->Attributes)[k] = std::string(k) + "-value";
  args.State->Meta = std::map<std::string, Value>{{"schema_version", Value::String("1")}};
  args.Config = std::make_unique<framework::ResourceConfig>();
  args.Config->Raw.emplace();
  // Starts at 1 to leave "id" out of the configuration: the state holds all 12 keys, the
  // configuration the other 11. The bound is the length of `keys` and has to change with it.
  for (int i = 1; i < 12; ++i) {
    (*args.Config->Raw)[keys[i]] = Value::String(std::string(keys[i]) + "-configured");
  }
  // Has to follow the loop, so that Config receives the eleven entries and not the empty map made
  // by emplace.
  args.Config->Config = args.Config->Raw;
  return args;
}

void BM_DiffArgsEncode(benchmark::State& state) {
  MemoryConn conn;
  Encoder encoder(&conn);
  ResourceProviderDiffArgs args = TypicalDiffArgs();
  (void)encoder.Encode(args);  // warm: definitions sent
  for (auto _ : state) {
    // Drops the message of the previous pass, so that the buffer does not grow with the number of
    // iterations.
    conn.clear_written();
    Status s = encoder.Encode(args);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_DiffArgsEncode);

// A decoder that has read the typical argument once (definitions and plans
// in place), and the bytes of that argument as it travels from then on.
struct WarmDecoder {
  // `build_records` warms the decoder with Decode, otherwise with Skip.
  explicit WarmDecoder(bool build_records) : encoder(&out), decoder(&in) {
    // The order matters: the decoder reads the first message, which carries the definitions, then
    // the same encoder writes the argument again without them. `value` is that second message, and
    // only a decoder that has read the first can make sense of it.
    ResourceProviderDiffArgs args = TypicalDiffArgs();
    (void)encoder.Encode(args);
    in.Feed(out.written());
    ResourceProviderDiffArgs first;
    (void)(build_records ? decoder.Decode(&first) : decoder.Skip());
    // Without this, `value` would hold both messages and each timed pass would feed the
    // definitions again.
    out.clear_written();
    (void)encoder.Encode(args);
    value = out.written();
  }

  // The connections come before the encoder and decoder that are given their addresses: members
  // are built in declaration order and destroyed in reverse.
  MemoryConn out;
  MemoryConn in;
  Encoder encoder;
  Decoder decoder;
  std::vector<uint8_t> value;
};

// Decoding uses up the input, so each pass feeds the message again. The record is made and
// destroyed inside the loop, so the time covers reading plus the allocation and freeing that
// BM_DiffArgsDeepCopy measures by itself.
void BM_DiffArgsDecode(benchmark::State& state) {
  WarmDecoder warm(/*build_records=*/true);
  state.counters["bytes"] = static_cast<double>(warm.value.size());
  for (auto _ : state) {
    warm.in.Feed(warm.value);
    ResourceProviderDiffArgs got;
    Status s = warm.decoder.Decode(&got);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_DiffArgsDecode);

// The records built without reading: a deep copy of the same argument, the
// cost of making (and freeing) its heap objects alone.
void BM_DiffArgsDeepCopy(benchmark::State& state) {
  ResourceProviderDiffArgs args = TypicalDiffArgs();
  for (auto _ : state) {
    ResourceProviderDiffArgs copy;
    copy.Info = std::make_unique<framework::InstanceInfo>(*args.Info);
    copy.State = args.State->DeepCopy();
    copy.Config = args.Config->DeepCopy();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_DiffArgsDeepCopy);

// The same bytes read without building records: the cost of parsing alone.
void BM_DiffArgsSkip(benchmark::State& state) {
  WarmDecoder warm(/*build_records=*/false);
  for (auto _ : state) {
    warm.in.Feed(warm.value);
    Status s = warm.decoder.Skip();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_DiffArgsSkip);

// What one side writes, the other reads.
class LoopConn : public Conn {
 public:
  Result<size_t> Read(uint8_t* buffer, size_t size) override {
    size_t n = std::min(size, bytes_.size() - pos_);
    // One thread both writes and reads here, so an empty buffer ends the stream instead of waiting
    // for bytes that could not arrive.
    if (n == 0) return Status::EndOfStream();
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    // After a write of 300 bytes, reads of 100 and 200 bring pos_ to 300; the buffer is then
    // emptied and pos_ returns to 0, so it does not grow from one iteration to the next. Clearing
    // bytes_ alone would leave pos_ past the end and make the subtraction above wrap.
    if (pos_ == bytes_.size()) {
      bytes_.clear();
      pos_ = 0;
    }
    return n;
  }
  Status Write(const uint8_t* data, size_t size) override {
    bytes_.insert(bytes_.end(), data, data + size);
    return Status::Ok();
  }
  Status Close() override { return Status::Ok(); }

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

void BM_DiffArgsRoundTrip(benchmark::State& state) {
  LoopConn wire;
  Encoder encoder(&wire);
  Decoder decoder(&wire);
  ResourceProviderDiffArgs args = TypicalDiffArgs();
  (void)encoder.Encode(args);
  // Besides warming the decoder, this takes the first message off the wire; left there, each timed
  // Decode would read the message of the pass before.
  ResourceProviderDiffArgs warm;
  (void)decoder.Decode(&warm);
  for (auto _ : state) {
    Status s = encoder.Encode(args);
    ResourceProviderDiffArgs got;
    s = decoder.Decode(&got);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_DiffArgsRoundTrip);

framework::ResourceConfig LargeConfig(int entries) {
  framework::ResourceConfig c;
  c.Raw.emplace();
  for (int i = 0; i < entries; ++i) {
    // Counting from 100000 keeps the numbers six digits wide, so the entries are equally long:
    // 10000 of them run from attribute_100000 to attribute_109999.
    std::string n = std::to_string(100000 + i);
    (*c.Raw)["attribute_" + n] = Value::String("configured value number " + n);
  }
  return c;
}

void BM_LargeConfigDecode(benchmark::State& state) {
  MemoryConn out;
  Encoder encoder(&out);
  (void)encoder.Encode(LargeConfig(10000));
  ReplayConn in(out.written());
  for (auto _ : state) {
    in.Rewind();
    // A new decoder knows no definitions, so each pass reads them again from the start of the
    // rewound bytes, unlike the warm benchmarks above.
    Decoder decoder(&in);
    // Held by pointer so that the record can be freed while the timer is paused; a local object
    // would be destroyed in the timed part.
    auto got = std::make_unique<framework::ResourceConfig>();
    Status s = decoder.Decode(got.get());
    if (!s.ok()) state.SkipWithError(s.message().c_str());
    benchmark::DoNotOptimize(got.get());
    state.PauseTiming();  // freeing the result is not decoding
    got.reset();
    state.ResumeTiming();
  }
  // The total over all iterations, which the library divides by the elapsed time to report bytes
  // per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(out.written().size()));
}
BENCHMARK(BM_LargeConfigDecode)->Unit(benchmark::kMicrosecond);

void BM_LargeConfigEncode(benchmark::State& state) {
  framework::ResourceConfig c = LargeConfig(10000);
  MemoryConn out;
  // One encoder serves all passes, so the definitions go out in the untimed call below.
  Encoder encoder(&out);
  (void)encoder.Encode(c);
  size_t bytes = out.written().size();
  for (auto _ : state) {
    out.clear_written();
    Status s = encoder.Encode(c);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_LargeConfigEncode)->Unit(benchmark::kMicrosecond);

// A configuration holding one value of every kind but text (which takes a
// shorter path), so that each kind's held value is written and read.
framework::ResourceConfig EveryKindConfig() {
  framework::ResourceConfig c;
  c.Raw.emplace();
  // Walks the kind table, so a new row is covered without a change here. Each kind first gets its
  // zero value under the row's name; the assignments below then replace an entry wherever their
  // key is already present.
  for (const ValueKindRow& row : kValueKinds) {
    if (row.kind == ValueKind::kNone || row.kind == ValueKind::kString) continue;
    (*c.Raw)[std::string(row.name)] = Value::Zero(row.kind);
  }
  (*c.Raw)["int8"] = Value::Int(-7, ValueKind::kInt8);
  (*c.Raw)["float64"] = Value::Float(2.5);
  (*c.Raw)["[]int"] = Value::IntList({1, -2, 300, 40000});
  (*c.Raw)["[]float32"] = Value::FloatList({0.5, 1.5}, ValueKind::kFloat32List);
  (*c.Raw)["[]bool"] = Value::BoolList({true, false, true});
  (*c.Raw)["[]string"] = Value::StringList({"a", "bb"});
  (*c.Raw)["[]interface {}"] = Value::List({Value::Int(1), Value::Bool(true)});
  (*c.Raw)["map[string]string"] = Value::Strings({{"k", "v"}});
  return c;
}

void BM_EveryKindEncode(benchmark::State& state) {
  framework::ResourceConfig c = EveryKindConfig();
  MemoryConn out;
  Encoder encoder(&out);
  (void)encoder.Encode(c);  // warm: definitions sent
  for (auto _ : state) {
    out.clear_written();
    Status s = encoder.Encode(c);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_EveryKindEncode);

void BM_EveryKindDecode(benchmark::State& state) {
  framework::ResourceConfig c = EveryKindConfig();
  MemoryConn out;
  Encoder encoder(&out);
  (void)encoder.Encode(c);
  // Starts out holding the first message, definitions included, for the untimed Decode; the loop
  // later feeds only the second one.
  MemoryConn in(out.written());
  Decoder decoder(&in);
  framework::ResourceConfig first;
  (void)decoder.Decode(&first);  // warm: definitions and plans in place
  out.clear_written();
  (void)encoder.Encode(c);
  const std::vector<uint8_t> value = out.written();
  for (auto _ : state) {
    in.Feed(value);
    framework::ResourceConfig got;
    Status s = decoder.Decode(&got);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_EveryKindDecode);

}  // namespace
