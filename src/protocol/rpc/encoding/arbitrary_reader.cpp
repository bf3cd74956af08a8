/*
 * Decodes values that name their own kind. ReadArbitrary first tries the short path for plain
 * texts, and otherwise reads the kind name, the type sequence and a length before ReadHeld decodes
 * the content by kind. Scalars and numeric lists are read here with range checks, while text
 * lists, general lists and maps go through ReadValue. A false return means failure, and the cursor
 * keeps the message.
 */
#include "protocol/rpc/encoding/arbitrary_reader.h"

#include <string>
#include <utility>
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

// The held value of an arbitrary value of `kind`, sent as type t.
bool ReadHeld(ValueReader& r, ValueKind kind, int64_t t, Value* out) {
  // The kind fixes the expected type, and the sent type t must be compatible with it before any
  // content is read. ReadSingleStart then consumes the zero that precedes a value which is not a
  // record field.
  const TypeInfo* type = KindType(kind);
  if (!r.Compatible(type, t) || !r.ReadSingleStart()) return false;
  // Where the type has an element type, the width is taken from there, because the range check
  // applies to each number in a list and not to the list itself.
  const int bits = type->elem != nullptr ? type->elem->bits : type->bits;
  switch (kind) {
    case ValueKind::kInt:
    case ValueKind::kInt8:
    case ValueKind::kInt16:
    case ValueKind::kInt32:
    case ValueKind::kInt64: {
      int64_t v;
      if (!r.ReadSigned(bits, &v)) return false;
      *out = Value::Int(v, kind);
      return true;
    }
    case ValueKind::kUint:
    case ValueKind::kUint8:
    case ValueKind::kUint16:
    case ValueKind::kUint32:
    case ValueKind::kUint64:
    case ValueKind::kUintptr: {
      uint64_t v;
      if (!r.ReadUnsigned(bits, &v)) return false;
      *out = Value::Uint(v, kind);
      return true;
    }
    case ValueKind::kFloat32:
    case ValueKind::kFloat64: {
      double v;
      if (!r.ReadFloat(bits, &v)) return false;
      *out = Value::Float(v, kind);
      return true;
    }
    case ValueKind::kComplex64:
    case ValueKind::kComplex128: {
      double re, im;
      // The real part comes first, then the imaginary part, each checked against the width on its
      // own.
      if (!r.ReadFloat(bits, &re) || !r.ReadFloat(bits, &im)) return false;
      *out = Value::MakeComplex(Complex(re, im), kind);
      return true;
    }
    case ValueKind::kBool: {
      uint64_t v;
      if (!r.ReadUint(&v)) return false;
      *out = Value::Bool(v != 0);
      return true;
    }
    case ValueKind::kString:
    case ValueKind::kBytes: {
      std::string s;
      if (!r.ReadText(&s)) return false;
      *out = kind == ValueKind::kString ? Value::String(std::move(s)) : Value::Bytes(std::move(s));
      return true;
    }
    case ValueKind::kIntList:
    case ValueKind::kInt8List:
    case ValueKind::kInt16List:
    case ValueKind::kInt32List:
    case ValueKind::kInt64List: {
      std::vector<int64_t> v;
      if (!ReadList(r, t, &v, [&](int64_t* e) { return r.ReadSigned(bits, e); })) return false;
      *out = Value::IntList(std::move(v), kind);
      return true;
    }
    case ValueKind::kUintList:
    case ValueKind::kUint16List:
    case ValueKind::kUint32List:
    case ValueKind::kUint64List:
    case ValueKind::kUintptrList: {
      std::vector<uint64_t> v;
      if (!ReadList(r, t, &v, [&](uint64_t* e) { return r.ReadUnsigned(bits, e); })) {
        return false;
      }
      *out = Value::UintList(std::move(v), kind);
      return true;
    }
    case ValueKind::kFloat32List:
    case ValueKind::kFloat64List: {
      std::vector<double> v;
      if (!ReadList(r, t, &v, [&](double* e) { return r.ReadFloat(bits, e); })) return false;
      *out = Value::FloatList(std::move(v), kind);
      return true;
    }
    case ValueKind::kComplex64List:
    case ValueKind::kComplex128List: {
      std::vector<Complex> v;
      auto one = [&](Complex* e) {
        double re, im;
        if (!r.ReadFloat(bits, &re) || !r.ReadFloat(bits, &im)) return false;
        *e = Complex(re, im);
        return true;
      };
      if (!ReadList(r, t, &v, one)) return false;
      *out = Value::ComplexList(std::move(v), kind);
      return true;
    }
    case ValueKind::kBoolList: {
      std::vector<bool> v;
      // A vector<bool> packs its elements and has no bool objects to point at, so the values are
      // collected as bytes of 0 or 1 and copied over afterwards.
      std::vector<uint8_t> bytes;
      auto one = [&](uint8_t* e) {
        uint64_t b;
        if (!r.ReadUint(&b)) return false;
        *e = b != 0;
        return true;
      };
      if (!ReadList(r, t, &bytes, one)) return false;
      v.assign(bytes.begin(), bytes.end());
      *out = Value::BoolList(std::move(v));
      return true;
    }
    case ValueKind::kStringList: {
      std::vector<std::string> v;
      if (!ReadValue(r, v, t)) return false;
      *out = Value::StringList(std::move(v));
      return true;
    }
    case ValueKind::kList: {
      ValueList v;
      if (!ReadValue(r, v, t)) return false;
      *out = Value::List(std::move(v));
      return true;
    }
    case ValueKind::kMapList: {
      MapList v;
      if (!ReadValue(r, v, t)) return false;
      *out = Value::Maps(std::move(v));
      return true;
    }
    case ValueKind::kMap: {
      ValueMap v;
      if (!ReadValue(r, v, t)) return false;
      *out = Value::Map(std::move(v));
      return true;
    }
    case ValueKind::kStringMap: {
      StringMap v;
      if (!ReadValue(r, v, t)) return false;
      *out = Value::Strings(std::move(v));
      return true;
    }
    // ReadArbitrary refuses kNone before calling ReadHeld; the case leads to the failure below, as
    // does a kind value outside the enumeration.
    case ValueKind::kNone:
      break;
  }
  return r.Fail("arbitrary value of unregistered kind");
}

}  // namespace

bool ReadArbitrary(ValueReader& r, Value* out) {
  // On false nothing has been consumed, so the full path below starts again at the name length and
  // can report exactly what is wrong.
  if (TryReadPlainText(r, out)) return true;
  uint64_t n;
  if (!r.ReadUint(&n)) return false;
  // The comparison with the remaining bytes must come before the name is viewed in place, or the
  // view could run past the message.
  if (n > wire::kMaxNameLengthField || n > r.remaining()) {
    return r.Fail("arbitrary value name longer than the rest of the message");
  }
  // An empty name stands for no value and ends the encoding: no type, length or content follows
  // it.
  if (n == 0) {
    *out = Value();
    return true;
  }
  if (n > wire::kMaxNameLength) {
    return r.Fail("arbitrary value name of " + std::to_string(n) + " bytes is too long");
  }
  // The view points into the message itself, so no copy is made for the lookup; only the failure
  // text copies the name.
  std::string_view name(reinterpret_cast<const char*>(r.pos()), n);
  r.Advance(n);
  ValueKind kind = KindByName(name);
  if (kind == ValueKind::kNone) {
    return r.Fail("arbitrary value of unregistered kind \"" + std::string(name) + "\"");
  }
  // Enter and Leave bracket the nested value. The failure return below skips Leave, leaving the
  // nesting count to be cleared by Cursor::Reset.
  if (!r.Enter()) return false;
  int64_t t;
  uint64_t unit;
  // The order is that of the encoding: type, length, content. The length is read only to move past
  // it; ReadHeld finds the end of the value from the content itself.
  if (!r.ReadTypeSequence(true, &t) || !r.ReadUint(&unit) || !ReadHeld(r, kind, t, out)) {
    return false;
  }
  r.Leave();
  return true;
}

}  // namespace mireval::rpc::internal
