#ifndef MIREVAL_PROTOCOL_RPC_ENCODING_VALUE_WRITER_H_
#define MIREVAL_PROTOCOL_RPC_ENCODING_VALUE_WRITER_H_

// The writing half of the value encoding: message assembly, definitions and
// the primitives and arbitrary values; the encodings of other values are in
// wire_traits.h. Used through Encoder; not thread-safe itself.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/conn.h"
#include "common/status.h"
#include "protocol/rpc/encoding/type_info.h"
#include "protocol/rpc/encoding/wire_format.h"
#include "value/value.h"

namespace mireval::rpc::internal {

class ValueWriter {
 public:
  // `out` and `registry` are not owned and must outlive the writer.
  ValueWriter(Conn* out, TypeRegistry* registry);
  ValueWriter(const ValueWriter&) = delete;
  ValueWriter& operator=(const ValueWriter&) = delete;

  // Starts a message (resets the buffer and the error).
  void BeginMessage();
  // Writes the assembled message as one write. Fails (writing nothing) for
  // contents of 2^30 bytes or more, and after Fail.
  Status FinishMessage();

  // Writes the definitions `type` still needs on this stream, each as its
  // own unit (see wire_format.h). False after a failure.
  bool Describe(const TypeInfo* type);
  // The number of `type` (fixed for primitives).
  int64_t Number(const TypeInfo* type);

  void PutUint(uint64_t v) {
    if (v < 0x80) {
      Ensure(1);
      data_[size_++] = static_cast<uint8_t>(v);
      return;
    }
    PutLongUint(v);
  }
  void PutInt(int64_t v) {
    uint64_t u = v < 0 ? (~static_cast<uint64_t>(v) << 1) | 1 : static_cast<uint64_t>(v) << 1;
    PutUint(u);
  }
  void PutFloat(double v) { PutUint(__builtin_bswap64(std::bit_cast<uint64_t>(v))); }
  void PutText(std::string_view s) {
    Ensure(kLongestUint + s.size());  // one check for the length and the bytes
    if (s.size() < 0x80) {
      data_[size_++] = static_cast<uint8_t>(s.size());
    } else {
      PutLongUint(s.size());
    }
    if (!s.empty()) std::memcpy(data_.get() + size_, s.data(), s.size());
    size_ += s.size();
  }
  void PutRaw(const uint8_t* p, size_t n) {
    Ensure(n);
    if (n != 0) std::memcpy(data_.get() + size_, p, n);
    size_ += n;
  }

  // An arbitrary value with its name, type and held value.
  bool PutArbitrary(const Value& v);

  // Records a failure; the message will not be written.
  bool Fail(std::string message);
  bool failed() const { return !error_.empty(); }

  // Nesting of records being written (bounded like arbitrary values).
  bool EnterRecord();
  void LeaveRecord() { --record_depth_; }

 private:
  static constexpr size_t kLongestUint = 9;

  void Ensure(size_t n) {
    if (cap_ - size_ < n) Grow(n);
  }
  void Grow(size_t n);
  void PutLongUint(uint64_t v);
  void PutDefinition(const TypeInfo* type);
  void PutCommon(const TypeInfo* type);
  bool EmitUnit();
  void OpenUnit();
  void CloseUnit();
  bool PutHeld(const Value& v);
  bool PutArbitrarySlow(const Value& v);

  // Per kind of arbitrary value, once its type is described on this stream:
  // the bytes of its registered name and number, so that later values of the
  // kind need no lookup.
  struct KindSlot {
    std::string head;  // text(name) int(number), as written
    bool ready = false;
  };

  Conn* const out_;
  TypeRegistry* const registry_;
  std::unique_ptr<uint8_t[]> data_;  // kMessageHead free bytes, then the message
  size_t size_ = 0;
  size_t cap_ = 0;
  // Start of the length byte of every open held-value unit, innermost last.
  std::vector<size_t> units_;
  int record_depth_ = 0;
  std::string error_;
  std::unordered_map<const TypeInfo*, int64_t> numbers_;
  std::unordered_set<const TypeInfo*> described_;
  std::array<KindSlot, kValueKindCount + 1> kinds_{};
};

}  // namespace mireval::rpc::internal

#endif  // MIREVAL_PROTOCOL_RPC_ENCODING_VALUE_WRITER_H_
