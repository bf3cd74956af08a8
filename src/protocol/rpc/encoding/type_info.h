#ifndef MIREVAL_PROTOCOL_RPC_ENCODING_TYPE_INFO_H_
#define MIREVAL_PROTOCOL_RPC_ENCODING_TYPE_INFO_H_

// The local side of the wire types: one TypeInfo per C++ type (and per kind
// of arbitrary value) that can travel, and the process-wide numbering of the
// composite ones.

#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/thread_annotations.h"
#include "protocol/rpc/encoding/record_traits.h"
#include "protocol/rpc/encoding/wire_format.h"
#include "value/value.h"

namespace mireval::rpc {

// The primitive kinds are numbered by their fixed type numbers.
enum class WireKind : uint8_t {
  kBool = wire::kBool,
  kInt = wire::kInt,
  kUint = wire::kUint,
  kFloat = wire::kFloat,
  kBytes = wire::kBytes,
  kText = wire::kText,
  kComplex = wire::kComplex,
  kArbitrary = wire::kArbitrary,
  kList,
  kMap,
  kRecord,
};

struct TypeInfo;

struct FieldInfo {
  std::string_view name;
  const TypeInfo* type;
};

// Immutable once built; shared by all threads.
struct TypeInfo {
  WireKind kind;
  std::string name;               // readable name, for errors ("int16", "[]string", "ResourceType")
  std::string wire_name;          // name sent in a definition's common part
  const TypeInfo* key = nullptr;  // maps
  const TypeInfo* elem = nullptr;  // lists and maps
  std::vector<FieldInfo> fields;   // records
  bool hidden_fields = false;      // record with fields of which none travels

  TypeInfo(WireKind k, std::string n, std::string wn)
      : kind(k), name(std::move(n)), wire_name(std::move(wn)) {}

  bool primitive() const { return kind <= WireKind::kArbitrary; }
  // The fixed type number of a primitive kind.
  int64_t fixed_number() const { return static_cast<int64_t>(kind); }
};

// Primitive types: those of the kinds of that width ("int8", ...; a width
// of 64 is "int64", "uint64"). `bits` selects the width (8, 16, 32, 64).
const TypeInfo* BoolType();
const TypeInfo* SignedType(int bits);
const TypeInfo* UnsignedType(int bits);
const TypeInfo* FloatType(int bits);
const TypeInfo* ComplexType(int bits);  // 64 or 128
const TypeInfo* TextType();
const TypeInfo* BytesType();
const TypeInfo* ArbitraryType();

// Interned composites: one object per element (and key) type, so equal
// shapes share one number. A list or map shaped like one of the registered
// arbitrary-value kinds carries that kind's name in its definitions.
const TypeInfo* ListOf(const TypeInfo* elem);
const TypeInfo* MapOf(const TypeInfo* key, const TypeInfo* elem);

// The wire type of the value held by an arbitrary value of `kind` (not
// kNone), made from the kind's row: a primitive named like the kind, or a
// list or map of its element kind's type (arbitrary values where it has
// none; map keys are texts).
const TypeInfo* KindType(ValueKind kind);

// The wire type of a C++ type; defined with the conventions in wire_traits.h.
template <typename T>
const TypeInfo* TypeOf();

namespace internal {

template <typename R>
const TypeInfo* MakeRecordType() {
  auto* info = new TypeInfo(WireKind::kRecord, std::string(RecordTraits<R>::kName),
                            std::string(RecordTraits<R>::kName));
  ForEachField<R>([&](auto, const auto& field) {
    using M = std::remove_cvref_t<decltype(std::declval<R&>().*(field.member))>;
    info->fields.push_back(FieldInfo{field.name, TypeOf<M>()});
  });
  info->hidden_fields = HasHiddenFields<R>();
  return info;  // lives for the process
}

}  // namespace internal

// Numbers composite types from 64 up in the order in which they are first
// prepared: a record before the types of its fields, the element (and key)
// types of a list or map before the container. Thread-safe.
class TypeRegistry {
 public:
  TypeRegistry() = default;
  TypeRegistry(const TypeRegistry&) = delete;
  TypeRegistry& operator=(const TypeRegistry&) = delete;

  // The numbering every stream of this process uses.
  static TypeRegistry* Default();

  // The number of `type` (a fixed number for primitives), numbering it and
  // every type it names first if needed.
  int64_t Prepare(const TypeInfo* type);

 private:
  int64_t PrepareLocked(const TypeInfo* type) REQUIRES(mu_);

  Mutex mu_;
  std::unordered_map<const TypeInfo*, int64_t> numbers_ GUARDED_BY(mu_);
  int64_t next_ GUARDED_BY(mu_) = wire::kFirstDefined;
};

}  // namespace mireval::rpc

#endif  // MIREVAL_PROTOCOL_RPC_ENCODING_TYPE_INFO_H_
