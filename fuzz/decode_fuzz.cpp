// Decodes arbitrary bytes as one stream of call headers and argument records
// the host could send. Any input must end in a value or an error: never a
// crash, a hang or unbounded memory. Every value that decodes must survive a
// round trip: its encoding decodes to the same value, which encodes to the
// same bytes again; a mismatch aborts, so the fuzzer reports the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "decode_targets.h"
#include "framework/value.h"
#include "protocol/framework_records_wire.h"
#include "protocol/provider_records.h"
#include "protocol/rpc/encoding/decoder.h"
#include "protocol/rpc/encoding/encoder.h"
#include "protocol/rpc/encoding/envelope_records.h"
#include "protocol/rpc/encoding/memory_conn.h"
#include "same_value.h"

namespace {

using namespace mireval;
using namespace mireval::rpc;

// The bytes of `value` encoded alone on a fresh stream; nullopt when the
// encoder refuses it (a refusal is an error value, not a fault).
template <typename T>
std::optional<std::vector<uint8_t>> EncodeAlone(const T& value) {
  MemoryConn out;
  Encoder encoder(&out);
  if (!encoder.Encode(value).ok()) return std::nullopt;
  return out.written();
}

// Aborts unless the encoding of `value` decodes to the same value and that
// copy encodes to the same bytes.
template <typename T>
void CheckRoundTrip(const T& value) {
  std::optional<std::vector<uint8_t>> first = EncodeAlone(value);
  if (!first) return;
  MemoryConn in(*first);
  Decoder decoder(&in);
  T copy{};
  if (!decoder.Decode(&copy).ok()) std::abort();  // our own encoding is unreadable
  if (!fuzz::SameValue(value, copy)) std::abort();
  std::optional<std::vector<uint8_t>> second = EncodeAlone(copy);
  if (!second || *second != *first) std::abort();
}

// Decodes one value into a fresh T and, when it decodes, checks its round
// trip and encodes it again on the shared stream.
template <typename T>
Status DecodeOne(Decoder& decoder, Encoder& encoder) {
  T value{};
  Status s = decoder.Decode(&value);
  if (s.ok()) {
    CheckRoundTrip(value);
    (void)encoder.Encode(value);
  }
  return s;
}

Status DecodeNext(Decoder& decoder, Encoder& encoder, fuzz::DecodeTarget target) {
  switch (target) {
    case fuzz::kRequest:
      return DecodeOne<Request>(decoder, encoder);
    case fuzz::kDiffArgs:
      return DecodeOne<ResourceProviderDiffArgs>(decoder, encoder);
    case fuzz::kApplyArgs:
      return DecodeOne<ResourceProviderApplyArgs>(decoder, encoder);
    case fuzz::kInputArgs:
      return DecodeOne<ResourceProviderInputArgs>(decoder, encoder);
    case fuzz::kResourceConfig:
      return DecodeOne<framework::ResourceConfig>(decoder, encoder);
    case fuzz::kArbitraryValue:
      return DecodeOne<framework::Value>(decoder, encoder);
    case fuzz::kImportStateResponse:
      return DecodeOne<ResourceProviderImportStateResponse>(decoder, encoder);
    case fuzz::kInputResponse:
      return DecodeOne<UIInputInputResponse>(decoder, encoder);
    case fuzz::kResourceTypes:
      return DecodeOne<std::vector<framework::ResourceType>>(decoder, encoder);
    case fuzz::kStreamId:
      return DecodeOne<uint32_t>(decoder, encoder);
    case fuzz::kReadDataApplyArgs:
      return DecodeOne<ResourceProviderReadDataApplyArgs>(decoder, encoder);
    default:
      return decoder.Skip();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the sequence of targets.
  uint8_t selector = data[0];
  MemoryConn in(std::vector<uint8_t>(data + 1, data + size));
  MemoryConn out;
  Decoder decoder(&in);
  Encoder encoder(&out);
  // A failed Decode leaves the stream at the next message, so decoding goes
  // on until the input ends.
  for (int i = 0; i < 64; ++i) {
    Status s = DecodeNext(decoder, encoder, fuzz::TargetAt(selector, i));
    if (s.end_of_stream() || s.message() == "unexpected EOF") break;
  }
  return 0;
}
