#ifndef MIREVAL_PROTOCOL_RPC_ENCODING_SKIPPING_H_
#define MIREVAL_PROTOCOL_RPC_ENCODING_SKIPPING_H_

// Reading past values that are not kept: unknown record fields and whole
// values nobody decodes. Skipping checks the structure like decoding does
// (array lengths, definitions, nesting), so the stream stays in step.

#include <cstdint>
#include <string>

#include "protocol/rpc/encoding/value_reader.h"

namespace mireval::rpc::internal {

// One step through the fields of a record: the next field, the record's end
// (a zero field-number delta, or no bytes left), or a failure recorded in the
// reader (an unreadable delta, or one that points past the last field).
enum class FieldStep { kNext, kEnd, kFailed };

// Reads the field-number delta after `*field` (start at -1) of a record of
// `count` fields, called `name` in errors, and moves `*field` to the field
// it names.
inline FieldStep NextRecordField(ValueReader& r, int64_t count, const std::string& name,
                                 int64_t* field) {
  if (!r.HasBytes()) return FieldStep::kEnd;
  uint64_t delta;
  if (!r.ReadUint(&delta)) return FieldStep::kFailed;
  if (delta == 0) return FieldStep::kEnd;
  if (delta > static_cast<uint64_t>(count - 1 - *field)) {
    r.Fail("field number out of bounds for " + name + " (" + std::to_string(count) + " fields)");
    return FieldStep::kFailed;
  }
  *field += static_cast<int64_t>(delta);
  return FieldStep::kNext;
}

// Skips one value of type t (field form, no leading field number).
bool SkipValue(ValueReader& r, int64_t t);
// Skips a whole top-level value of type t (record or single form).
bool SkipTopValue(ValueReader& r, int64_t t);

}  // namespace mireval::rpc::internal

#endif  // MIREVAL_PROTOCOL_RPC_ENCODING_SKIPPING_H_
