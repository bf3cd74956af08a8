#ifndef MIREVAL_VALUE_VALUE_H_
#define MIREVAL_VALUE_VALUE_H_

#include <complex>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "value/kinds.h"

namespace mireval {

// The text by which the host marks a value that is known only at apply time.
// Compared as a whole, byte for byte.
inline constexpr std::string_view kUnknownValue = "74D93920-ED26-11E3-AC10-0800200C9A66";

class Value;
using ValueList = std::vector<Value>;
using ValueMap = std::map<std::string, Value>;
using MapList = std::vector<ValueMap>;
using StringMap = std::map<std::string, std::string>;
using Complex = std::complex<double>;

// An arbitrary value: no value, or a value of one of the 38 kinds, held as
// its row of kValueKinds says (numbers widened: every signed kind as int64_t,
// and so on). Values of narrow kinds made through the factories are always
// within their kind's range.
class Value {
 public:
  // One alternative per form of Held, in its order (the byte string shares
  // the text's).
  using Storage = std::variant<std::monostate, int64_t, uint64_t, double, Complex, bool,
                               std::string, std::vector<int64_t>, std::vector<uint64_t>,
                               std::vector<double>, std::vector<Complex>, std::vector<bool>,
                               std::vector<std::string>, ValueList, MapList, ValueMap, StringMap>;

  // The alternative of Storage that holds values of form `held`.
  static constexpr size_t StorageIndex(Held held) {
    return held == Held::kBytes ? static_cast<size_t>(Held::kText) : static_cast<size_t>(held);
  }
  template <Held H>
  using HeldType = std::variant_alternative_t<StorageIndex(H), Storage>;

  Value() = default;  // no value

  // A value of `kind` holding `held`, its numbers narrowed to the kind's
  // width. REQUIRES: T is the kind's held type (HeldType of its form).
  template <typename T>
  static Value Of(ValueKind kind, T held) {
    Value v(kind, Storage(std::in_place_type<T>, std::move(held)));
    v.Narrow();
    return v;
  }
  // The zero value of `kind`: 0, false, the empty text, list or map (no
  // value for kNone).
  static Value Zero(ValueKind kind);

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
  bool is_signed() const { return KindRow(kind_).held == Held::kSigned; }
  bool is_unsigned() const { return KindRow(kind_).held == Held::kUnsigned; }
  bool is_float() const { return KindRow(kind_).held == Held::kFloat; }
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
  // Narrows the numbers held to the kind's width.
  void Narrow();

  ValueKind kind_ = ValueKind::kNone;
  Storage data_;
};

static_assert(std::variant_size_v<Value::Storage> == static_cast<size_t>(Held::kBytes));
static_assert(std::is_same_v<Value::HeldType<Held::kSigned>, int64_t>);
static_assert(std::is_same_v<Value::HeldType<Held::kBoolList>, std::vector<bool>>);
static_assert(std::is_same_v<Value::HeldType<Held::kBytes>, std::string>);
static_assert(std::is_same_v<Value::HeldType<Held::kTextMap>, StringMap>);

}  // namespace mireval

#endif  // MIREVAL_VALUE_VALUE_H_
