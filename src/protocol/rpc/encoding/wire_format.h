#ifndef MIREVAL_PROTOCOL_RPC_ENCODING_WIRE_FORMAT_H_
#define MIREVAL_PROTOCOL_RPC_ENCODING_WIRE_FORMAT_H_

// The layout shared by the encoder and the decoder.
//
//   stream     := message*
//   message    := uint(n) byte{n}                      n < 2^30
//   uint       := 0x00..0x7F | byte(256 - k) byte{k}   k in 1..8, big-endian
//   int        := uint(x >= 0 ? 2x : 2(-x-1)+1)
//   float      := uint(byte-reversed IEEE 754 64-bit pattern)
//   text/bytes := uint(length) byte{length}
//   content    := int(-number) definition        (a definition, one per message at top level)
//               | int(number) value              (a value)
//   value      := record | uint(0) single        (records in record form)
//   record     := (uint(field delta) field-value)* uint(0)
//   arbitrary  := text(name) [types int(number) uint(unit length) value]
//                 (the bracketed part is absent when the name is empty)
//
// A definition is itself a record of the fixed types below (numbers < 64
// are never defined on a stream). Inside an arbitrary value, a definition
// that the held value needs splits the enclosing buffer: everything written
// so far plus the definition is handed on as one unit (a message at the
// outermost level, a length-prefixed unit inside an enclosing held value).

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace mireval::rpc::wire {

// Fixed type numbers: the types every stream knows without a definition.
inline constexpr int64_t kBool = 1;
inline constexpr int64_t kInt = 2;
inline constexpr int64_t kUint = 3;
inline constexpr int64_t kFloat = 4;
inline constexpr int64_t kBytes = 5;
inline constexpr int64_t kText = 6;
inline constexpr int64_t kComplex = 7;
inline constexpr int64_t kArbitrary = 8;
inline constexpr int64_t kFirstDefined = 64;

// The names the fixed types go by in error messages, indexed by number.
inline constexpr std::string_view kFixedTypeNames[] = {
    "", "bool", "int", "uint", "float", "[]byte", "string", "complex", "interface",
};
static_assert(std::size(kFixedTypeNames) == kArbitrary + 1);

// The name of fixed type number t, or empty when t is not a fixed number.
constexpr std::string_view FixedTypeName(int64_t t) {
  return t >= kBool && t <= kArbitrary ? kFixedTypeNames[t] : std::string_view();
}

// Members of a definition record.
inline constexpr int kDefArray = 0;
inline constexpr int kDefList = 1;
inline constexpr int kDefRecord = 2;
inline constexpr int kDefMap = 3;
inline constexpr int kDefSelfFirst = 4;  // 4, 5, 6: types that encode themselves
inline constexpr int kDefSelfLast = 6;

// Limits.
inline constexpr uint64_t kMaxMessage = uint64_t{1} << 30;     // refused at or above
inline constexpr uint64_t kMaxListMemory = uint64_t{1} << 30;  // bytes a decoded list may need
inline constexpr uint64_t kMaxNameLength = 1024;               // arbitrary value names
inline constexpr uint64_t kMaxNameLengthField = uint64_t{1} << 31;
inline constexpr int kMaxDepth = 100;      // nesting of records, lists, maps, values
inline constexpr size_t kMessageHead = 9;  // room for the longest length prefix
inline constexpr size_t kReadBufferSize = 4096;

}  // namespace mireval::rpc::wire

#endif  // MIREVAL_PROTOCOL_RPC_ENCODING_WIRE_FORMAT_H_
