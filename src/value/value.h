#ifndef MIREVAL_VALUE_VALUE_H_
#define MIREVAL_VALUE_VALUE_H_

#include <complex>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mireval {

// The text by which the host marks a value that is known only at apply time.
// Compared as a whole, byte for byte.
inline constexpr std::string_view kUnknownValue = "74D93920-ED26-11E3-AC10-0800200C9A66";

// The kinds an arbitrary value may hold. The kind is kept exactly (a 16-bit
// integer stays a 16-bit integer) so that a received value goes back out
// under the name it came with. Native-width int/uint are 64 bits.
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

// Every kind but kNone, in declaration order.
inline constexpr int kValueKindCount = 38;

// The name under which the host registers `kind` ("int16", "[]interface {}",
// ...); empty for kNone.
std::string_view ValueKindName(ValueKind kind);

class Value;
using ValueList = std::vector<Value>;
using ValueMap = std::map<std::string, Value>;
using MapList = std::vector<ValueMap>;
using StringMap = std::map<std::string, std::string>;
using Complex = std::complex<double>;

// An arbitrary value: no value, or a value of one of the 38 kinds.
// Storage is widened within a group: every signed kind is held as int64_t,
// every unsigned kind as uint64_t, both float kinds as double, both complex
// kinds as Complex, and each list of primitives as a vector of the widened
// element type. The kind says which one it really is. Values of narrow kinds
// made through the factories are always within their kind's range.
class Value {
 public:
  using Storage = std::variant<std::monostate, int64_t, uint64_t, double, Complex, bool,
                               std::string, std::vector<int64_t>, std::vector<uint64_t>,
                               std::vector<double>, std::vector<Complex>, std::vector<bool>,
                               std::vector<std::string>, ValueList, MapList, ValueMap, StringMap>;

  Value() = default;  // no value

  // REQUIRES: `kind` is of the named group (signed, unsigned, ...). The value
  // is truncated to the kind's width.
  static Value Int(int64_t v, ValueKind kind = ValueKind::kInt);
  static Value Uint(uint64_t v, ValueKind kind = ValueKind::kUint);
  static Value Float(double v, ValueKind kind = ValueKind::kFloat64);
  static Value MakeComplex(Complex v, ValueKind kind = ValueKind::kComplex128);
  static Value Bool(bool v);
  static Value String(std::string v);
  static Value Bytes(std::string v);
  static Value IntList(std::vector<int64_t> v, ValueKind kind = ValueKind::kIntList);
  static Value UintList(std::vector<uint64_t> v, ValueKind kind = ValueKind::kUintList);
  static Value FloatList(std::vector<double> v, ValueKind kind = ValueKind::kFloat64List);
  static Value ComplexList(std::vector<Complex> v, ValueKind kind = ValueKind::kComplex128List);
  static Value BoolList(std::vector<bool> v);
  static Value StringList(std::vector<std::string> v);
  static Value List(ValueList v);
  static Value Maps(MapList v);
  static Value Map(ValueMap v);
  static Value Strings(StringMap v);

  // Makes this value the text `text` of kind kString, built in place, for
  // code that fills values where they are kept (decoding).
  void SetString(std::string_view text) {
    std::string s(text);
    data_.emplace<std::string>(std::move(s));  // a move: no temporary variant
    kind_ = ValueKind::kString;
  }

  ValueKind kind() const { return kind_; }
  bool is_none() const { return kind_ == ValueKind::kNone; }
  bool is_signed() const;    // kInt .. kInt64
  bool is_unsigned() const;  // kUint .. kUintptr
  bool is_float() const;     // kFloat32, kFloat64
  bool is_string() const { return kind_ == ValueKind::kString; }
  bool is_list() const { return kind_ == ValueKind::kList; }
  bool is_map() const { return kind_ == ValueKind::kMap; }

  // Typed access. REQUIRES: the storage matches (e.g. AsInt for a signed
  // kind, AsString for kString or kBytes).
  int64_t AsInt() const { return std::get<int64_t>(data_); }
  uint64_t AsUint() const { return std::get<uint64_t>(data_); }
  double AsFloat() const { return std::get<double>(data_); }
  Complex AsComplex() const { return std::get<Complex>(data_); }
  bool AsBool() const { return std::get<bool>(data_); }
  const std::string& AsString() const { return std::get<std::string>(data_); }
  const ValueList& AsList() const { return std::get<ValueList>(data_); }
  ValueList& AsList() { return std::get<ValueList>(data_); }
  const MapList& AsMapList() const { return std::get<MapList>(data_); }
  MapList& AsMapList() { return std::get<MapList>(data_); }
  const ValueMap& AsMap() const { return std::get<ValueMap>(data_); }
  ValueMap& AsMap() { return std::get<ValueMap>(data_); }
  const StringMap& AsStringMap() const { return std::get<StringMap>(data_); }
  StringMap& AsStringMap() { return std::get<StringMap>(data_); }

  // The storage itself, for code that visits every kind (the encoding).
  const Storage& storage() const { return data_; }
  Storage& storage() { return data_; }

  // Deep equality: same kind and equal contents (floats compare as numbers,
  // so NaN differs from itself). Copies are deep.
  bool operator==(const Value& other) const = default;

 private:
  Value(ValueKind kind, Storage data) : kind_(kind), data_(std::move(data)) {}

  ValueKind kind_ = ValueKind::kNone;
  Storage data_;
};

}  // namespace mireval

#endif  // MIREVAL_VALUE_VALUE_H_
