#ifndef MIREVAL_VALUE_KINDS_H_
#define MIREVAL_VALUE_KINDS_H_

// The kinds an arbitrary value may hold, in one table: each kind's
// registered name, how its value is held, the width of its numbers and the
// kind of its elements. Everything else about a kind (the value's factories,
// the encoding's wire type, reader and writer, the framework's list access)
// is derived from its row, so a new kind of an existing form is one
// enumerator and one row.

#include <array>
#include <cstdint>
#include <string_view>

namespace mireval {

// The kind is kept exactly (a 16-bit integer stays a 16-bit integer) so that
// a received value goes back out under the name it came with. Declared in
// the order of the rows of kValueKinds.
enum class ValueKind : uint8_t {
  kNone,  // no value
  kInt,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUint,
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kUintptr,
  kFloat32,
  kFloat64,
  kComplex64,
  kComplex128,
  kBool,
  kString,
  kBytes,  // byte string, also the list of 8-bit unsigned integers
  kIntList,
  kInt8List,
  kInt16List,
  kInt32List,
  kInt64List,
  kUintList,
  kUint16List,
  kUint32List,
  kUint64List,
  kUintptrList,
  kFloat32List,
  kFloat64List,
  kComplex64List,
  kComplex128List,
  kBoolList,
  kStringList,
  kList,       // list of arbitrary values
  kMapList,    // list of maps from text to arbitrary value
  kMap,        // map from text to arbitrary value
  kStringMap,  // map from text to text
};

// Every kind but kNone.
inline constexpr int kValueKindCount = 38;

// How a kind's value is held. The forms up to kTextMap are the alternatives
// of Value::Storage, in its order; a byte string is held as a text is.
// Numbers are held widened (every signed kind as int64_t, and so on); the
// row's width says which they really are. The zero value of a kind is its
// form's empty or zero content.
enum class Held : uint8_t {
  kNothing,       // std::monostate
  kSigned,        // int64_t
  kUnsigned,      // uint64_t
  kFloat,         // double
  kComplex,       // std::complex<double>
  kBool,          // bool
  kText,          // std::string
  kSignedList,    // std::vector<int64_t>
  kUnsignedList,  // std::vector<uint64_t>
  kFloatList,     // std::vector<double>
  kComplexList,   // std::vector<std::complex<double>>
  kBoolList,      // std::vector<bool>
  kTextList,      // std::vector<std::string>
  kList,          // ValueList
  kMapList,       // MapList
  kMap,           // ValueMap
  kTextMap,       // StringMap
  kBytes,         // std::string, a byte string
};

struct ValueKindRow {
  ValueKind kind;
  std::string_view name;  // as the host registers it; empty for kNone
  Held held;
  // Width in bits of the number, or of a list's numbers; a complex number's
  // is that of each part. 0 where there are no numbers.
  int bits;
  // The kind of each element of a list, or of each value of a map; kNone
  // where those are arbitrary values and for kinds that are no container.
  ValueKind element;
};

// Every kind, kNone first, in the order of ValueKind.
inline constexpr std::array<ValueKindRow, kValueKindCount + 1> kValueKinds = {{
    {ValueKind::kNone, "", Held::kNothing, 0, ValueKind::kNone},
    {ValueKind::kInt, "int", Held::kSigned, 64, ValueKind::kNone},
    {ValueKind::kInt8, "int8", Held::kSigned, 8, ValueKind::kNone},
    {ValueKind::kInt16, "int16", Held::kSigned, 16, ValueKind::kNone},
    {ValueKind::kInt32, "int32", Held::kSigned, 32, ValueKind::kNone},
    {ValueKind::kInt64, "int64", Held::kSigned, 64, ValueKind::kNone},
    {ValueKind::kUint, "uint", Held::kUnsigned, 64, ValueKind::kNone},
    {ValueKind::kUint8, "uint8", Held::kUnsigned, 8, ValueKind::kNone},
    {ValueKind::kUint16, "uint16", Held::kUnsigned, 16, ValueKind::kNone},
    {ValueKind::kUint32, "uint32", Held::kUnsigned, 32, ValueKind::kNone},
    {ValueKind::kUint64, "uint64", Held::kUnsigned, 64, ValueKind::kNone},
    {ValueKind::kUintptr, "uintptr", Held::kUnsigned, 64, ValueKind::kNone},
    {ValueKind::kFloat32, "float32", Held::kFloat, 32, ValueKind::kNone},
    {ValueKind::kFloat64, "float64", Held::kFloat, 64, ValueKind::kNone},
    {ValueKind::kComplex64, "complex64", Held::kComplex, 32, ValueKind::kNone},
    {ValueKind::kComplex128, "complex128", Held::kComplex, 64, ValueKind::kNone},
    {ValueKind::kBool, "bool", Held::kBool, 0, ValueKind::kNone},
    {ValueKind::kString, "string", Held::kText, 0, ValueKind::kNone},
    {ValueKind::kBytes, "[]uint8", Held::kBytes, 0, ValueKind::kNone},
    {ValueKind::kIntList, "[]int", Held::kSignedList, 64, ValueKind::kInt},
    {ValueKind::kInt8List, "[]int8", Held::kSignedList, 8, ValueKind::kInt8},
    {ValueKind::kInt16List, "[]int16", Held::kSignedList, 16, ValueKind::kInt16},
    {ValueKind::kInt32List, "[]int32", Held::kSignedList, 32, ValueKind::kInt32},
    {ValueKind::kInt64List, "[]int64", Held::kSignedList, 64, ValueKind::kInt64},
    {ValueKind::kUintList, "[]uint", Held::kUnsignedList, 64, ValueKind::kUint},
    {ValueKind::kUint16List, "[]uint16", Held::kUnsignedList, 16, ValueKind::kUint16},
    {ValueKind::kUint32List, "[]uint32", Held::kUnsignedList, 32, ValueKind::kUint32},
    {ValueKind::kUint64List, "[]uint64", Held::kUnsignedList, 64, ValueKind::kUint64},
    {ValueKind::kUintptrList, "[]uintptr", Held::kUnsignedList, 64, ValueKind::kUintptr},
    {ValueKind::kFloat32List, "[]float32", Held::kFloatList, 32, ValueKind::kFloat32},
    {ValueKind::kFloat64List, "[]float64", Held::kFloatList, 64, ValueKind::kFloat64},
    {ValueKind::kComplex64List, "[]complex64", Held::kComplexList, 32, ValueKind::kComplex64},
    {ValueKind::kComplex128List, "[]complex128", Held::kComplexList, 64, ValueKind::kComplex128},
    {ValueKind::kBoolList, "[]bool", Held::kBoolList, 0, ValueKind::kBool},
    {ValueKind::kStringList, "[]string", Held::kTextList, 0, ValueKind::kString},
    {ValueKind::kList, "[]interface {}", Held::kList, 0, ValueKind::kNone},
    {ValueKind::kMapList, "[]map[string]interface {}", Held::kMapList, 0, ValueKind::kMap},
    {ValueKind::kMap, "map[string]interface {}", Held::kMap, 0, ValueKind::kNone},
    {ValueKind::kStringMap, "map[string]string", Held::kTextMap, 0, ValueKind::kString},
}};

constexpr const ValueKindRow& KindRow(ValueKind kind) {
  return kValueKinds[static_cast<size_t>(kind)];
}

// The name under which the host registers `kind` ("int16", "[]interface {}",
// ...); empty for kNone.
constexpr std::string_view ValueKindName(ValueKind kind) { return KindRow(kind).name; }

// The kind registered under `name`, or kNone.
ValueKind ValueKindByName(std::string_view name);

namespace internal {

// The form of the elements of a list form; kNothing for other forms.
constexpr Held ElementForm(Held list) {
  switch (list) {
    case Held::kSignedList:
      return Held::kSigned;
    case Held::kUnsignedList:
      return Held::kUnsigned;
    case Held::kFloatList:
      return Held::kFloat;
    case Held::kComplexList:
      return Held::kComplex;
    case Held::kBoolList:
      return Held::kBool;
    case Held::kTextList:
      return Held::kText;
    case Held::kMapList:
      return Held::kMap;
    default:
      return Held::kNothing;
  }
}

// Row i sits at its kind's place, its name differs from those of the rows
// before it, and its element kind is held as its form says (a list of
// numbers with its elements' width).
constexpr bool RowFits(size_t i) {
  const ValueKindRow& row = kValueKinds[i];
  if (static_cast<size_t>(row.kind) != i) return false;
  for (size_t j = 0; j < i; ++j) {
    if (kValueKinds[j].name == row.name) return false;
  }
  const Held element = ElementForm(row.held);
  if (element != Held::kNothing) {
    const ValueKindRow& e = KindRow(row.element);
    return e.held == element && e.bits == row.bits;
  }
  if (row.held == Held::kTextMap) return KindRow(row.element).held == Held::kText;
  return row.element == ValueKind::kNone;
}

constexpr bool RowsFit() {
  for (size_t i = 0; i < kValueKinds.size(); ++i) {
    if (!RowFits(i)) return false;
  }
  return true;
}

}  // namespace internal

static_assert(internal::RowsFit(),
              "kValueKinds: a row out of place, a repeated name, or an "
              "element kind or width that does not fit the row's form");

}  // namespace mireval

#endif  // MIREVAL_VALUE_KINDS_H_
