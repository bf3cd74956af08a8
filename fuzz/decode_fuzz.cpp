// Decodes arbitrary bytes as one stream of call headers and argument records
// the host could send. Any input must end in a value or an error: never a
// crash, a hang or unbounded memory.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/framework_records_wire.h"
#include "protocol/provider_records.h"
#include "protocol/rpc/encoding/decoder.h"
#include "protocol/rpc/encoding/encoder.h"
#include "protocol/rpc/encoding/envelope_records.h"
#include "protocol/rpc/encoding/memory_conn.h"
#include "value/value.h"

namespace {

using namespace mireval;
using namespace mireval::rpc;

// Decodes one value into a fresh T and, when it decodes, encodes it again.
template <typename T>
Status DecodeOne(Decoder& decoder, Encoder& encoder) {
  T value{};
  Status s = decoder.Decode(&value);
  if (s.ok()) (void)encoder.Encode(value);
  return s;
}

Status DecodeNext(Decoder& decoder, Encoder& encoder, uint8_t selector) {
  switch (selector % 12) {
    case 0:
      return DecodeOne<Request>(decoder, encoder);
    case 1:
      return DecodeOne<ResourceProviderDiffArgs>(decoder, encoder);
    case 2:
      return DecodeOne<ResourceProviderApplyArgs>(decoder, encoder);
    case 3:
      return DecodeOne<ResourceProviderInputArgs>(decoder, encoder);
    case 4:
      return DecodeOne<framework::ResourceConfig>(decoder, encoder);
    case 5:
      return DecodeOne<mireval::Value>(decoder, encoder);
    case 6:
      return DecodeOne<ResourceProviderImportStateResponse>(decoder, encoder);
    case 7:
      return DecodeOne<UIInputInputResponse>(decoder, encoder);
    case 8:
      return DecodeOne<std::vector<framework::ResourceType>>(decoder, encoder);
    case 9:
      return DecodeOne<uint32_t>(decoder, encoder);
    case 10:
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
    Status s = DecodeNext(decoder, encoder, static_cast<uint8_t>(selector + i * 7));
    if (s.end_of_stream() || s.message() == "unexpected EOF") break;
  }
  return 0;
}
