#include "protocol/rpc/encoding/arbitrary_reader.h"

#include <array>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/rpc/encoding/type_info.h"
#include "protocol/rpc/encoding/wire_traits.h"

namespace mireval::rpc::internal {
namespace {

// Reads the list header for sent type t, then `count` elements through read_one, which must report
// its own failure. Elements already read stay in *out when a later one fails.
template <typename E, typename ReadOne>
bool ReadList(ValueReader& r, int64_t t, std::vector<E>* out, ReadOne read_one) {
  const WireDef* def;
  uint64_t count;
  if (!r.ReadListHeader(t, sizeof(E), &def, &count)) return false;
  // The count comes from the message, so the reservation is capped by the bytes left: a claimed
  // count of 1000000 with 10 bytes remaining reserves room for 10 elements, not a million.
  out->reserve(std::min<uint64_t>(count, r.remaining()));
  for (uint64_t i = 0; i < count; ++i) {
    E e{};
    if (!r.ElementAhead() || !read_one(&e)) return false;
    out->push_back(std::move(e));
  }
  return true;
}

// Numbers and booleans, checked against the width of the kind they are read
// for.
bool ReadNumber(ValueReader& r, int bits, int64_t* v) { return r.ReadSigned(bits, v); }
bool ReadNumber(ValueReader& r, int bits, uint64_t* v) { return r.ReadUnsigned(bits, v); }
bool ReadNumber(ValueReader& r, int bits, double* v) { return r.ReadFloat(bits, v); }
bool ReadNumber(ValueReader& r, int bits, Complex* v) {
  double re, im;
  if (!r.ReadFloat(bits, &re) || !r.ReadFloat(bits, &im)) return false;
  *v = Complex(re, im);
  return true;
}
bool ReadNumber(ValueReader& r, int, bool* v) {
  uint64_t b;
  if (!r.ReadUint(&b)) return false;
  *v = b != 0;
  return true;
}

template <typename T>
concept Number = requires(ValueReader& r, T* v) {
  ReadNumber(r, 0, v);
};

template <typename T>
struct IsNumberList : std::false_type {};
template <Number E>
struct IsNumberList<std::vector<E>> : std::true_type {};

// The held value of type T (an alternative of Value::Storage), sent as type
// t: numbers and lists of numbers at the kind's width, anything else (texts,
// lists of texts, the containers of arbitrary values) as its C++ type reads.
template <typename T>
bool ReadHeldAs(ValueReader& r, int bits, int64_t t, T* held) {
  if constexpr (Number<T>) {
    return ReadNumber(r, bits, held);
  } else if constexpr (IsNumberList<T>::value) {
    return ReadList(r, t, held, [&](auto* e) { return ReadNumber(r, bits, e); });
  } else {
    return ReadValue(r, *held, t);
  }
}

// Reads the held value of a kind held in alternative I of Value::Storage.
template <size_t I>
bool ReadStorage(ValueReader& r, const ValueKindRow& row, int64_t t, Value* out) {
  using T = std::variant_alternative_t<I, Value::Storage>;
  if constexpr (std::is_same_v<T, std::monostate>) {
    return r.Fail("arbitrary value of unregistered kind");
  } else {
    T held{};
    if (!ReadHeldAs(r, row.bits, t, &held)) return false;
    *out = Value::Of(row.kind, std::move(held));
    return true;
  }
}

using StorageReader = bool (*)(ValueReader&, const ValueKindRow&, int64_t, Value*);

constexpr auto kStorageReaders = []<size_t... I>(std::index_sequence<I...>) {
  return std::array<StorageReader, sizeof...(I)>{&ReadStorage<I>...};
}
(std::make_index_sequence<std::variant_size_v<Value::Storage>>{});

// The held value of an arbitrary value of `kind`, sent as type t.
bool ReadHeld(ValueReader& r, ValueKind kind, int64_t t, Value* out) {
  if (!r.Compatible(KindType(kind), t) || !r.ReadSingleStart()) return false;
  const ValueKindRow& row = KindRow(kind);
  return kStorageReaders[Value::StorageIndex(row.held)](r, row, t, out);
}

}  // namespace

bool ReadArbitrary(ValueReader& r, Value* out) {
  if (TryReadPlainText(r, out)) return true;
  uint64_t n;
  if (!r.ReadUint(&n)) return false;
  if (n > wire::kMaxNameLengthField || n > r.remaining()) {
    return r.Fail("arbitrary value name longer than the rest of the message");
  }
  if (n == 0) {
    *out = Value();
    return true;
  }
  if (n > wire::kMaxNameLength) {
    return r.Fail("arbitrary value name of " + std::to_string(n) + " bytes is too long");
  }
  std::string_view name(reinterpret_cast<const char*>(r.pos()), n);
  r.Advance(n);
  ValueKind kind = ValueKindByName(name);
  if (kind == ValueKind::kNone) {
    return r.Fail("arbitrary value of unregistered kind \"" + std::string(name) + "\"");
  }
  if (!r.Enter()) return false;
  int64_t t;
  uint64_t unit;
  if (!r.ReadTypeSequence(true, &t) || !r.ReadUint(&unit) || !ReadHeld(r, kind, t, out)) {
    return false;
  }
  r.Leave();
  return true;
}

}  // namespace mireval::rpc::internal
