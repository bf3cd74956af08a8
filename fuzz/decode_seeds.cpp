/*
 * Builds the seed inputs for the decode fuzzer by filling in sample records and running them
 * through the real encoder. Small factories make the shared parts (info, state, diff, config
 * blocks), and one function per seed assembles them into messages and chains them through a
 * SeedWriter. The writer keeps the selector byte, the shared stream and the message count
 * together, so the order of Add calls decides which target a message must match. Changing the
 * target order or the step in TargetAt can therefore make seed generation abort.
 */
#include "decode_seeds.h"

#include <cstdlib>
#include <memory>

#include "decode_targets.h"
#include "framework/records.h"
#include "protocol/framework_records_wire.h"
#include "protocol/provider_records.h"
#include "protocol/rpc/encoding/encoder.h"
#include "protocol/rpc/encoding/envelope_records.h"
#include "support/memory_conn.h"
#include "value/value.h"

namespace mireval::fuzz {
namespace {

using mireval::Value;
using mireval::ValueKind;
using Bytes = std::vector<uint8_t>;

// One input: the selector, then each value encoded on one stream (so later
// messages reuse the type definitions sent before them). Each Add names the
// target decode_fuzz reads that message as; a seed that would be read as
// another target, or that cannot be encoded, ends the program.
class SeedWriter {
 public:
  // `first` becomes both the selector byte of the input and the target expected for message 0.
  explicit SeedWriter(DecodeTarget first) : encoder_(&out_), first_(first) {}

  // Only the target number is checked, not T, so the caller must pass the type that decode_fuzz
  // decodes for that target. With kSkipped any encodable type will do.
  template <typename T>
  SeedWriter& Add(DecodeTarget target, const T& value) {
    // The target is compared first, so a misplaced message aborts before it is encoded. The count
    // moves on with each call, keeping it equal to the index decode_fuzz uses for the same
    // message.
    if (TargetAt(first_, count_++) != target || !encoder_.Encode(value).ok()) std::abort();
    return *this;
  }

  // Puts the selector in front of the encoded stream, matching decode_fuzz, which takes byte 0 as
  // selector and decodes from byte 1. The result is a copy, so it outlives the temporary writer
  // the seeds chain on.
  Bytes Take() const {
    Bytes bytes{static_cast<uint8_t>(first_)};
    Bytes written = out_.written();
    bytes.insert(bytes.end(), written.begin(), written.end());
    return bytes;
  }

 private:
  // Must stay declared before encoder_, which is constructed with its address.
  support::MemoryConn out_;
  rpc::Encoder encoder_;
  DecodeTarget first_;
  int count_ = 0;
};

ValueMap InstanceBlock() {
  return {{"name", Value::String("web")},
          {"image", Value::String("debian-12")},
          {"count", Value::Int(2)},
          {"opened_port", Value::String(std::string(kUnknownValue))},
          {"tags", Value::List({Value::String("a"), Value::String("b")})},
          {"labels", Value::Map({{"team", Value::String("core")}})}};
}

std::unique_ptr<framework::ResourceConfig> InstanceConfig() {
  auto config = std::make_unique<framework::ResourceConfig>();
  // Names the one key whose value in InstanceBlock is kUnknownValue; keep the two in step.
  config->ComputedKeys = {"opened_port"};
  config->Raw = InstanceBlock();
  config->Config = InstanceBlock();
  return config;
}

std::unique_ptr<framework::ResourceConfig> ProviderConfig() {
  auto config = std::make_unique<framework::ResourceConfig>();
  config->Raw = ValueMap{{"username", Value::String("admin")},
                         {"password", Value::String("secret")},
                         {"endpoint", Value::String("http://127.0.0.1:8443/")},
                         {"timeout", Value::Int(30)},
                         {"max_retries", Value::Int(3)}};
  config->Config = config->Raw;
  return config;
}

std::unique_ptr<framework::InstanceInfo> Info() {
  auto info = std::make_unique<framework::InstanceInfo>();
  info->Id = "mireval_instance.web";
  info->ModulePath = {"root"};
  info->Type = "mireval_instance";
  return info;
}

std::unique_ptr<framework::InstanceState> State() {
  auto state = std::make_unique<framework::InstanceState>();
  state->ID = "i-0123";
  // Attributes are flat text, so the two-element tag list appears here as its count under
  // "tags.#".
  state->Attributes =
      StringMap{{"id", "i-0123"}, {"name", "web"}, {"external_ip", "192.0.2.7"}, {"tags.#", "2"}};
  state->Ephemeral.ConnInfo = StringMap{{"host", "192.0.2.7"}, {"type", "ssh"}};
  state->Meta = ValueMap{{"schema_version", Value::String("1")}};
  return state;
}

// Covers three shapes of attribute change: an old and new value that forces replacement, a value
// still to be computed, and a removal. "tags.1" is the second tag, "b", of InstanceBlock.
std::unique_ptr<framework::InstanceDiff> Diff() {
  auto diff = std::make_unique<framework::InstanceDiff>();
  auto name = std::make_shared<framework::ResourceAttrDiff>();
  name->Old = "web";
  name->New = "web-2";
  name->RequiresNew = true;
  auto ip = std::make_shared<framework::ResourceAttrDiff>();
  ip->NewComputed = true;
  auto old_tag = std::make_shared<framework::ResourceAttrDiff>();
  old_tag->Old = "b";
  old_tag->NewRemoved = true;
  diff->Attributes =
      framework::AttrDiffMap{{"name", name}, {"external_ip", ip}, {"tags.1", old_tag}};
  diff->DestroyTainted = true;
  diff->Meta = ValueMap{
      {"e2bfb730-ecaa-11e6-8f88-34363bc7c4c0", Value::Map({{"create", Value::Float(600e9)}})}};
  return diff;
}

// One value of each group of kinds, nested as arbitrary values nest.
Value EveryKind() {
  // Numbers are given explicit kinds where the width matters, and their values fit: -300 needs
  // more than 8 bits, 200 needs an unsigned byte, and 0.5 is exact as a 32-bit float.
  return Value::Map({
      {"int16", Value::Int(-300, ValueKind::kInt16)},
      {"uint8", Value::Uint(200, ValueKind::kUint8)},
      {"float32", Value::Float(0.5, ValueKind::kFloat32)},
      {"complex128", Value::MakeComplex({1.5, -2})},
      {"bool", Value::Bool(true)},
      {"bytes", Value::Bytes("\x01\x02")},
      {"ints", Value::IntList({1, -2, 3})},
      {"floats", Value::FloatList({0.25, -1e300})},
      {"strings", Value::StringList({"x", ""})},
      {"bools", Value::BoolList({true, false})},
      {"list", Value::List({Value::Int(1), Value::String("two")})},
      {"maps", Value::Maps({{{"k", Value::Int(7, ValueKind::kInt32)}}})},
      {"texts", Value::Strings({{"a", "b"}})},
  });
}

Bytes CallHeaderThenAnswer() {
  rpc::Request request{"Plugin.Diff", 3};
  rpc::UIInputInputResponse answer;
  answer.Value = "yes";
  // The second target follows from the first: 0 + 7 = 7, which is kInputResponse.
  return SeedWriter(kRequest).Add(kRequest, request).Add(kInputResponse, answer).Take();
}

Bytes DiffArgsThenTypes() {
  rpc::ResourceProviderDiffArgs args;
  args.Info = Info();
  args.State = State();
  args.Config = InstanceConfig();
  std::vector<framework::ResourceType> types{{"mireval_instance", true}};
  // Here 1 + 7 = 8 selects kResourceTypes.
  return SeedWriter(kDiffArgs).Add(kDiffArgs, args).Add(kResourceTypes, types).Take();
}

Bytes ApplyArgs() {
  rpc::ResourceProviderApplyArgs args;
  args.Info = Info();
  args.State = State();
  args.Diff = Diff();
  return SeedWriter(kApplyArgs).Add(kApplyArgs, args).Take();
}

Bytes InputArgs() {
  rpc::ResourceProviderInputArgs args;
  args.InputId = 4;
  args.Config = ProviderConfig();
  return SeedWriter(kInputArgs).Add(kInputArgs, args).Take();
}

Bytes ArbitraryValues() {
  return SeedWriter(kArbitraryValue).Add(kArbitraryValue, EveryKind()).Take();
}

// Fills both the state list and the error, so one message exercises both fields.
Bytes ImportReply() {
  rpc::ResourceProviderImportStateResponse reply;
  reply.State.push_back(State());
  reply.Error = std::make_unique<rpc::BasicError>();
  reply.Error->Message = "instance i-0123 not found";
  return SeedWriter(kImportStateResponse).Add(kImportStateResponse, reply).Take();
}

// A broker stream id, the provider block, then refresh arguments that are
// skipped.
Bytes StreamIdBlockAndSkipped() {
  rpc::ResourceProviderRefreshArgs refresh;
  refresh.Info = Info();
  refresh.State = State();
  // Starting at 9, the next targets are 16 % 12 = 4 (kResourceConfig) and 23 % 12 = 11 (kSkipped),
  // so a third message of another target would abort.
  return SeedWriter(kStreamId)
      .Add(kStreamId, uint32_t{5})
      .Add(kResourceConfig, *ProviderConfig())
      .Add(kSkipped, refresh)
      .Take();
}

// Unlike ApplyArgs, this record is given no state, only info and a diff.
Bytes ReadDataApplyArgs() {
  rpc::ResourceProviderReadDataApplyArgs args;
  args.Info = Info();
  args.Diff = Diff();
  return SeedWriter(kReadDataApplyArgs).Add(kReadDataApplyArgs, args).Take();
}

}  // namespace

// All seeds are built on each call, so a single one that fails its checks ends the program and
// none are returned.
std::vector<std::pair<std::string, std::vector<uint8_t>>> DecodeSeeds() {
  return {{"call-header-then-answer", CallHeaderThenAnswer()},
          {"diff-args-then-resource-types", DiffArgsThenTypes()},
          {"apply-args", ApplyArgs()},
          {"input-args", InputArgs()},
          {"arbitrary-values", ArbitraryValues()},
          {"import-reply", ImportReply()},
          {"stream-id-provider-block-skipped", StreamIdBlockAndSkipped()},
          {"read-data-apply-args", ReadDataApplyArgs()}};
}

}  // namespace mireval::fuzz
