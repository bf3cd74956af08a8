#ifndef MIREVAL_PROTOCOL_RPC_ENCODING_VALUE_READER_H_
#define MIREVAL_PROTOCOL_RPC_ENCODING_VALUE_READER_H_

// The reading half of the value encoding, as one object per stream
// direction: the cursor over the current message, the messages of the
// stream, the peer's definitions and the decoding plans. The decodings of
// values are in wire_traits.h, skipping in skipping.h, arbitrary values in
// arbitrary_reader.h. Used through Decoder; not thread-safe itself.

#include <cstddef>
#include <cstdint>

#include "common/conn.h"
#include "protocol/rpc/encoding/cursor.h"
#include "protocol/rpc/encoding/decode_plans.h"
#include "protocol/rpc/encoding/message_reader.h"
#include "protocol/rpc/encoding/remote_types.h"
#include "protocol/rpc/encoding/type_info.h"

namespace mireval::rpc::internal {

class ValueReader : public Cursor {
 public:
  // `in` is not owned and must outlive the reader.
  explicit ValueReader(Conn* in) : messages_(in) {}

  // Starts a Decode: drops the rest of the current message and the error.
  void BeginDecode() {
    Reset();
    messages_.TrimLarge();
  }

  // Whether the next value's first bytes are already there (MessageReader).
  bool HasBufferedInput() const { return messages_.HasBufferedInput(); }

  // Reads definitions up to the next value's type number. `in_arbitrary`:
  // inside an arbitrary value (a split may continue in the next message).
  bool ReadTypeSequence(bool in_arbitrary, int64_t* t);
  // Whether a value of wire type t can be decoded into `local`; builds and
  // caches the plans for records.
  bool Compatible(const TypeInfo* local, int64_t t) {
    return plans_.Compatible(*this, types_, local, t);
  }
  // The plan for (local record, t), building it if needed.
  const RecordPlan* PlanFor(const TypeInfo* local, int64_t t) {
    return plans_.PlanFor(*this, types_, local, t);
  }
  // The peer's definition of t, or null.
  const WireDef* Def(int64_t t) const { return types_.Find(t); }
  // Records that t cannot be read as `local`; returns false.
  bool Mismatch(const TypeInfo* local, int64_t t) {
    return internal::Mismatch(*this, types_, local, t);
  }

  // A list's count, checked against memory (`elem_size` bytes per element).
  bool ReadListHeader(int64_t t, size_t elem_size, const WireDef** def, uint64_t* count);
  bool ReadMapHeader(int64_t t, const WireDef** def, uint64_t* count);

 private:
  MessageReader messages_;
  RemoteTypes types_;
  DecodePlans plans_;
};

}  // namespace mireval::rpc::internal

#endif  // MIREVAL_PROTOCOL_RPC_ENCODING_VALUE_READER_H_
