/*
 * Builds values of a given kind, finds kinds by name and cuts numbers to their kind's width, all
 * driven by the rows of kValueKinds. The factories pair a kind with its content through Of, while
 * Zero goes from the kind's row to a storage index and default-constructs that alternative.
 * Numbers are stored in the widest type of their family, so Narrow is what makes the stored
 * content agree with the width in the row.
 */
#include "value/value.h"

#include <array>
#include <concepts>
#include <unordered_map>

namespace mireval {
namespace {

// Numbers narrowed to a width of `bits`, as values of a narrow kind hold
// them. (Returned, not narrowed in place: g++-12 -O2 drops an in-place
// narrowing of a complex number's parts.)
int64_t Narrowed(int64_t v, int bits) {
  // The cast keeps the low bits and reads them as signed: at width 8, 300 becomes 44 and 200
  // becomes -56.
  if (bits == 8) return static_cast<int8_t>(v);
  if (bits == 16) return static_cast<int16_t>(v);
  if (bits == 32) return static_cast<int32_t>(v);
  return v;
}
uint64_t Narrowed(uint64_t v, int bits) {
  if (bits == 8) return static_cast<uint8_t>(v);
  if (bits == 16) return static_cast<uint16_t>(v);
  if (bits == 32) return static_cast<uint32_t>(v);
  return v;
}
double Narrowed(double v, int bits) {
  // The trip through float rounds to single precision, so 0.1 comes back as about 0.1000000015.
  return bits == 32 ? static_cast<double>(static_cast<float>(v)) : v;
}
Complex Narrowed(Complex v, int bits) {
  if (bits == 32) return Complex(static_cast<float>(v.real()), static_cast<float>(v.imag()));
  return v;
}

// The result must be exactly T, so a type that merely converts to a number does not qualify.
template <typename T>
concept Narrowable = requires(const T& v) {
  { Narrowed(v, 0) } -> std::same_as<T>;
};

template <typename T>
struct IsVector : std::false_type {};
template <typename E>
struct IsVector<std::vector<E>> : std::true_type {};

// A default-constructed alternative of Value::Storage, by its index.
Value::Storage MakeStorage(size_t index) {
  // A variant alternative can be chosen only at compile time, so this table holds one maker per
  // index. `index` is not checked and must be below the variant's size.
  static constexpr auto kMakers = []<size_t... I>(std::index_sequence<I...>) {
    return std::array<Value::Storage (*)(), sizeof...(I)>{
        +[] { return Value::Storage(std::in_place_index<I>); }...};
  }
  (std::make_index_sequence<std::variant_size_v<Value::Storage>>{});
  return kMakers[index]();
}

}  // namespace

ValueKind ValueKindByName(std::string_view name) {
  // Built on the first call and never freed, so it stays usable during program exit. The keys are
  // views of the table's string literals, which outlive it.
  static const auto* by_name = [] {
    auto* m = new std::unordered_map<std::string_view, ValueKind>;
    for (const ValueKindRow& row : kValueKinds) {
      if (!row.name.empty()) m->emplace(row.name, row.kind);
    }
    return m;
  }();
  if (name == ValueKindName(ValueKind::kString))
    return ValueKind::kString;  // by far the most common
  auto it = by_name->find(name);
  return it == by_name->end() ? ValueKind::kNone : it->second;
}

void Value::Narrow() {
  const int bits = KindRow(kind_).bits;
  // Width 0 means the kind has no numbers, and 64 is already the stored width.
  if (bits == 0 || bits == 64) return;
  std::visit(
      [bits](auto& held) {
        using T = std::decay_t<decltype(held)>;
        if constexpr (Narrowable<T>) {
          held = Narrowed(held, bits);
        } else if constexpr (IsVector<T>::value) {
          // Keeps std::vector<bool> out of the loop, whose `auto&` could not bind to its proxy
          // elements.
          if constexpr (Narrowable<typename T::value_type>) {
            for (auto& e : held) e = Narrowed(e, bits);
          }
        }
      },
      data_);
}

// For kInt16 the form is kSigned, giving an int64_t of 0.
Value Value::Zero(ValueKind kind) {
  return Value(kind, MakeStorage(StorageIndex(KindRow(kind).held)));
}

Value Value::Int(int64_t v, ValueKind kind) { return Of(kind, v); }
Value Value::Uint(uint64_t v, ValueKind kind) { return Of(kind, v); }
Value Value::Float(double v, ValueKind kind) { return Of(kind, v); }
Value Value::MakeComplex(Complex v, ValueKind kind) { return Of(kind, v); }
Value Value::Bool(bool v) { return Of(ValueKind::kBool, v); }
Value Value::String(std::string v) { return Of(ValueKind::kString, std::move(v)); }
// Same C++ type as String; the kind alone tells them apart.
Value Value::Bytes(std::string v) { return Of(ValueKind::kBytes, std::move(v)); }
Value Value::IntList(std::vector<int64_t> v, ValueKind kind) { return Of(kind, std::move(v)); }
Value Value::UintList(std::vector<uint64_t> v, ValueKind kind) { return Of(kind, std::move(v)); }
Value Value::FloatList(std::vector<double> v, ValueKind kind) { return Of(kind, std::move(v)); }
Value Value::ComplexList(std::vector<Complex> v, ValueKind kind) { return Of(kind, std::move(v)); }
Value Value::BoolList(std::vector<bool> v) { return Of(ValueKind::kBoolList, std::move(v)); }
Value Value::StringList(std::vector<std::string> v) {
  return Of(ValueKind::kStringList, std::move(v));
}
Value Value::List(ValueList v) { return Of(ValueKind::kList, std::move(v)); }
Value Value::Maps(MapList v) { return Of(ValueKind::kMapList, std::move(v)); }
Value Value::Map(ValueMap v) { return Of(ValueKind::kMap, std::move(v)); }
Value Value::Strings(StringMap v) { return Of(ValueKind::kStringMap, std::move(v)); }

}  // namespace mireval
