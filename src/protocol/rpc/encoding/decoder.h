#ifndef MIREVAL_PROTOCOL_RPC_ENCODING_DECODER_H_
#define MIREVAL_PROTOCOL_RPC_ENCODING_DECODER_H_

#include "common/conn.h"
#include "common/status.h"
#include "common/thread_annotations.h"
#include "protocol/rpc/encoding/skipping.h"
#include "protocol/rpc/encoding/type_info.h"
#include "protocol/rpc/encoding/value_reader.h"
#include "protocol/rpc/encoding/wire_traits.h"

namespace mireval::rpc {

// Reads values from one direction of one stream. Record fields are matched
// by name: fields the sender lacks stay as they were, fields we lack are
// skipped. Thread-safety: Decode and Skip serialise themselves (an internal
// lock).
class Decoder {
 public:
  // `in` is not owned and must outlive the decoder.
  explicit Decoder(Conn* in) : reader_(in) {}

  // Reads the next value into *target, which should be a fresh, zero value.
  // Returns Status::EndOfStream() when the stream ends cleanly before a
  // message starts, an error "unexpected EOF" when it ends inside a count or
  // a message, and other readable errors for malformed or incompatible
  // input. After a failure the next Decode starts at the next message.
  template <typename T>
  Status Decode(T* target) {
    MutexLock lock(&mu_);
    reader_.BeginDecode();
    int64_t t;
    if (reader_.ReadTypeSequence(false, &t) && reader_.Compatible(TypeOf<T>(), t)) {
      if constexpr (DescribedRecord<T>) {
        internal::ReadRecord(reader_, *target, t);
      } else if (reader_.ReadSingleStart()) {
        internal::ReadValue(reader_, *target, t);
      }
    }
    return reader_.TakeStatus();
  }

  // Reads the next value and discards it; results as for Decode.
  Status Skip() {
    MutexLock lock(&mu_);
    reader_.BeginDecode();
    int64_t t;
    if (reader_.ReadTypeSequence(false, &t)) internal::SkipTopValue(reader_, t);
    return reader_.TakeStatus();
  }

  // Whether input is already waiting: bytes read ahead and not yet decoded,
  // or bytes the stream holds for its next Read. False says nothing was
  // there at the moment of the query; more may arrive at any time.
  bool HasBufferedInput() const {
    MutexLock lock(&mu_);
    return reader_.HasBufferedInput();
  }

 private:
  mutable Mutex mu_;
  internal::ValueReader reader_ GUARDED_BY(mu_);
};

}  // namespace mireval::rpc

#endif  // MIREVAL_PROTOCOL_RPC_ENCODING_DECODER_H_
