#ifndef MIREVAL_PROTOCOL_RPC_ENCODING_ENCODER_H_
#define MIREVAL_PROTOCOL_RPC_ENCODING_ENCODER_H_

#include "common/conn.h"
#include "common/status.h"
#include "common/thread_annotations.h"
#include "protocol/rpc/encoding/type_info.h"
#include "protocol/rpc/encoding/value_writer.h"
#include "protocol/rpc/encoding/wire_traits.h"

namespace mireval::rpc {

// Writes values to one direction of one stream: for each value, the
// definitions its type still needs on this stream, then the value as one
// message. Thread-safety: Encode serialises itself (an internal lock), so one
// value is written completely before the next starts.
class Encoder {
 public:
  // `out` is not owned and must outlive the encoder. Types are numbered by
  // the process-wide registry.
  explicit Encoder(Conn* out) : Encoder(out, TypeRegistry::Default()) {}
  // As above with another numbering (tests use a fresh one); `registry` must
  // outlive the encoder.
  Encoder(Conn* out, TypeRegistry* registry) : writer_(out, registry) {}

  // T: bool, integers, floating-point numbers, std::string, Value,
  // std::vector, std::map, std::optional<std::map>, or a described record.
  // A failure may leave part of a value on the stream; the stream should then
  // be closed.
  template <typename T>
  Status Encode(const T& value) {
    MutexLock lock(&mu_);
    const TypeInfo* type = TypeOf<T>();
    writer_.BeginMessage();
    if (!writer_.Describe(type)) return writer_.FinishMessage();
    writer_.PutInt(writer_.Number(type));
    if constexpr (DescribedRecord<T>) {
      internal::WriteRecord(writer_, value);
    } else {
      writer_.PutUint(0);
      internal::WriteValue(writer_, value);
    }
    return writer_.FinishMessage();
  }

 private:
  Mutex mu_;
  internal::ValueWriter writer_ GUARDED_BY(mu_);
};

}  // namespace mireval::rpc

#endif  // MIREVAL_PROTOCOL_RPC_ENCODING_ENCODER_H_
