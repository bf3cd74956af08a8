/*
 * Builds tagged values, sorts their kinds into groups and names them. A factory that takes a
 * numeric kind first narrows its input to that kind's width, then passes kind and data to the
 * private constructor; the others fix the kind themselves. The declaration order of ValueKind ties
 * the code together: the name table is indexed by it and the signed and unsigned tests are ranges
 * over it, so a kind added or moved there needs matching changes here.
 */
#include "value/value.h"

#include <array>

namespace mireval {
namespace {

// The position is the kind's number, so the order must follow ValueKind: kInt16 is 3 and finds
// "int16". An entry left out at the end would still compile and give an empty name.
constexpr std::array<std::string_view, kValueKindCount + 1> kNames = {
    "",
    "int",
    "int8",
    "int16",
    "int32",
    "int64",
    "uint",
    "uint8",
    "uint16",
    "uint32",
    "uint64",
    "uintptr",
    "float32",
    "float64",
    "complex64",
    "complex128",
    "bool",
    "string",
    "[]uint8",
    "[]int",
    "[]int8",
    "[]int16",
    "[]int32",
    "[]int64",
    "[]uint",
    "[]uint16",
    "[]uint32",
    "[]uint64",
    "[]uintptr",
    "[]float32",
    "[]float64",
    "[]complex64",
    "[]complex128",
    "[]bool",
    "[]string",
    "[]interface {}",
    "[]map[string]interface {}",
    "map[string]interface {}",
    "map[string]string",
};

// Keeps the low bits and sign-extends them to 64 again: as kInt8, 300 becomes 44 and 200 becomes
// -56. A list kind stands for the width of its elements.
int64_t TruncateSigned(int64_t v, ValueKind kind) {
  switch (kind) {
    case ValueKind::kInt8:
    case ValueKind::kInt8List:
      return static_cast<int8_t>(v);
    case ValueKind::kInt16:
    case ValueKind::kInt16List:
      return static_cast<int16_t>(v);
    case ValueKind::kInt32:
    case ValueKind::kInt32List:
      return static_cast<int32_t>(v);
    default:
      return v;
  }
}

// Drops the high bits: 65537 as kUint16 becomes 1. The 8-bit case has no list beside it because
// such lists are kBytes, held as a string.
uint64_t TruncateUnsigned(uint64_t v, ValueKind kind) {
  switch (kind) {
    case ValueKind::kUint8:
      return static_cast<uint8_t>(v);
    case ValueKind::kUint16:
    case ValueKind::kUint16List:
      return static_cast<uint16_t>(v);
    case ValueKind::kUint32:
    case ValueKind::kUint32List:
      return static_cast<uint32_t>(v);
    default:
      return v;
  }
}

// The trip through float rounds to what 32 bits can carry, so 0.1 as kFloat32 is stored as about
// 0.1000000015.
double TruncateFloat(double v, ValueKind kind) {
  if (kind == ValueKind::kFloat32 || kind == ValueKind::kFloat32List) {
    return static_cast<double>(static_cast<float>(v));
  }
  return v;
}

Complex TruncateComplex(Complex v, ValueKind kind) {
  if (kind == ValueKind::kComplex64 || kind == ValueKind::kComplex64List) {
    return Complex(static_cast<float>(v.real()), static_cast<float>(v.imag()));
  }
  return v;
}

}  // namespace

// The index is not checked: `kind` must be a declared enumerator.
std::string_view ValueKindName(ValueKind kind) { return kNames[static_cast<size_t>(kind)]; }

// List kinds are declared after the scalar ones, so kInt8List falls outside this range.
bool Value::is_signed() const { return kind_ >= ValueKind::kInt && kind_ <= ValueKind::kInt64; }
bool Value::is_unsigned() const {
  return kind_ >= ValueKind::kUint && kind_ <= ValueKind::kUintptr;
}
bool Value::is_float() const {
  return kind_ == ValueKind::kFloat32 || kind_ == ValueKind::kFloat64;
}

Value Value::Int(int64_t v, ValueKind kind) { return Value(kind, TruncateSigned(v, kind)); }
Value Value::Uint(uint64_t v, ValueKind kind) { return Value(kind, TruncateUnsigned(v, kind)); }
Value Value::Float(double v, ValueKind kind) { return Value(kind, TruncateFloat(v, kind)); }
Value Value::MakeComplex(Complex v, ValueKind kind) {
  return Value(kind, TruncateComplex(v, kind));
}
Value Value::Bool(bool v) { return Value(ValueKind::kBool, v); }
Value Value::String(std::string v) { return Value(ValueKind::kString, std::move(v)); }
// Shares std::string storage with String; only the kind differs, so equal bytes under the two
// kinds compare unequal.
Value Value::Bytes(std::string v) { return Value(ValueKind::kBytes, std::move(v)); }

// Narrows the by-value copy in place, then moves it: {1, 300} as kInt8List is kept as {1, 44}.
Value Value::IntList(std::vector<int64_t> v, ValueKind kind) {
  for (auto& e : v) e = TruncateSigned(e, kind);
  return Value(kind, std::move(v));
}
Value Value::UintList(std::vector<uint64_t> v, ValueKind kind) {
  for (auto& e : v) e = TruncateUnsigned(e, kind);
  return Value(kind, std::move(v));
}
Value Value::FloatList(std::vector<double> v, ValueKind kind) {
  for (auto& e : v) e = TruncateFloat(e, kind);
  return Value(kind, std::move(v));
}
Value Value::ComplexList(std::vector<Complex> v, ValueKind kind) {
  for (auto& e : v) e = TruncateComplex(e, kind);
  return Value(kind, std::move(v));
}
Value Value::BoolList(std::vector<bool> v) { return Value(ValueKind::kBoolList, std::move(v)); }
Value Value::StringList(std::vector<std::string> v) {
  return Value(ValueKind::kStringList, std::move(v));
}
Value Value::List(ValueList v) { return Value(ValueKind::kList, std::move(v)); }
Value Value::Maps(MapList v) { return Value(ValueKind::kMapList, std::move(v)); }
Value Value::Map(ValueMap v) { return Value(ValueKind::kMap, std::move(v)); }
Value Value::Strings(StringMap v) { return Value(ValueKind::kStringMap, std::move(v)); }

}  // namespace mireval
