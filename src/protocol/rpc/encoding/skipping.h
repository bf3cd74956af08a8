#ifndef MIREVAL_PROTOCOL_RPC_ENCODING_SKIPPING_H_
#define MIREVAL_PROTOCOL_RPC_ENCODING_SKIPPING_H_

// Reading past values that are not kept: unknown record fields and whole
// values nobody decodes. Skipping checks the structure like decoding does
// (array lengths, definitions, nesting), so the stream stays in step.

#include <cstdint>

#include "protocol/rpc/encoding/value_reader.h"

namespace mireval::rpc::internal {

// Skips one value of type t (field form, no leading field number).
bool SkipValue(ValueReader& r, int64_t t);
// Skips a whole top-level value of type t (record or single form).
bool SkipTopValue(ValueReader& r, int64_t t);

}  // namespace mireval::rpc::internal

#endif  // MIREVAL_PROTOCOL_RPC_ENCODING_SKIPPING_H_
