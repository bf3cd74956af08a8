/*
 * Builds the type descriptors that the value encoding works with and gives the composite ones
 * their numbers. Primitive descriptors are made from the table of value kinds on first use, while
 * lists and maps are interned by the addresses of their key and element types, so equal shapes
 * yield the same pointer. Numbering relies on this, since a registry looks numbers up by address.
 * Descriptors made here are kept for the whole process, so callers can hold plain pointers to
 * them.
 */
#include "protocol/rpc/encoding/type_info.h"

#include <array>
#include <utility>

namespace mireval::rpc {
namespace {

// The wire kind of the values of each held form: numbers, booleans, texts
// and byte strings have fixed type numbers, lists and maps are defined.
constexpr WireKind WireKindOf(Held held) {
  switch (held) {
    case Held::kNothing:
      return WireKind::kArbitrary;
    case Held::kSigned:
      return WireKind::kInt;
    case Held::kUnsigned:
      return WireKind::kUint;
    case Held::kFloat:
      return WireKind::kFloat;
    case Held::kComplex:
      return WireKind::kComplex;
    case Held::kBool:
      return WireKind::kBool;
    case Held::kText:
      return WireKind::kText;
    case Held::kBytes:
      return WireKind::kBytes;
    case Held::kMap:
    case Held::kTextMap:
      return WireKind::kMap;
    case Held::kSignedList:
    case Held::kUnsignedList:
    case Held::kFloatList:
    case Held::kComplexList:
    case Held::kBoolList:
    case Held::kTextList:
    case Held::kList:
    case Held::kMapList:
      // The list forms share the return after the switch.
      break;
  }
  return WireKind::kList;
}

// Owns its descriptors; lists are stored under a null key type, maps under both types.
struct Interned {
  Mutex mu;
  std::map<std::pair<const TypeInfo*, const TypeInfo*>, std::unique_ptr<TypeInfo>> types
      GUARDED_BY(mu);
};

Interned& Lists() {
  // Allocated and never freed, so interned pointers stay valid even while other statics are
  // destroyed at exit.
  static Interned* lists = new Interned;
  return *lists;
}

Interned& Maps() {
  static Interned* maps = new Interned;
  return *maps;
}

// `elem`, and for a map `key`, must not be null, because the name is put together from theirs. The
// lock covers both lookup and construction, so threads asking for the same shape at once get one
// object.
const TypeInfo* Intern(Interned& table, WireKind kind, const TypeInfo* key, const TypeInfo* elem) {
  MutexLock lock(&table.mu);
  auto& slot = table.types[{key, elem}];
  if (!slot) {
    std::string name =
        kind == WireKind::kList ? "[]" + elem->name : "map[" + key->name + "]" + elem->name;
    slot = std::make_unique<TypeInfo>(kind, name, "");
    // The wire name stays empty unless the readable name is that of a registered kind.
    if (ValueKindByName(name) != ValueKind::kNone) slot->wire_name = name;
    slot->key = key;
    slot->elem = elem;
  }
  return slot.get();
}

// The types of the kinds, one per row, and of the arbitrary value.
// Function-local so that types are usable from any static initialiser.
// The primitives are the types of the C++ numbers, booleans and texts too,
// so a record field of type int8_t and a value of kind int8 share one type.
struct KindTypes {
  TypeInfo arbitrary{WireKind::kArbitrary, "interface {}", "interface {}"};
  std::array<const TypeInfo*, kValueKindCount + 1> of_kind{};
};

const TypeInfo* BuildKindType(KindTypes& types, ValueKind kind);

const TypeInfo* ElementType(KindTypes& types, const ValueKindRow& row) {
  return row.element == ValueKind::kNone ? &types.arbitrary : BuildKindType(types, row.element);
}

// The type of `kind`, made once (a list of maps needs the map's first).
const TypeInfo* BuildKindType(KindTypes& types, ValueKind kind) {
  // A reference into a fixed array: the recursion below fills other slots without moving this one.
  const TypeInfo*& type = types.of_kind[static_cast<size_t>(kind)];
  if (type != nullptr) return type;
  const ValueKindRow& row = KindRow(kind);
  const WireKind wire = WireKindOf(row.held);
  if (wire == WireKind::kList) {
    type = ListOf(ElementType(types, row));
  } else if (wire == WireKind::kMap) {
    type = MapOf(BuildKindType(types, ValueKind::kString), ElementType(types, row));
  } else {
    type =
        new TypeInfo(wire, std::string(row.name), std::string(row.name));  // lives for the process
  }
  return type;
}

const KindTypes& Types() {
  // The builders take `t` as an argument because calling Types() in here would re-enter a static
  // that is still being initialised.
  static const KindTypes* types = [] {
    auto* t = new KindTypes;
    for (const ValueKindRow& row : kValueKinds) {
      if (row.kind != ValueKind::kNone) BuildKindType(*t, row.kind);
    }
    return t;
  }();
  return *types;
}

// Null for kNone, whose slot is never filled.
const TypeInfo* OfKind(ValueKind kind) { return Types().of_kind[static_cast<size_t>(kind)]; }

}  // namespace

const TypeInfo* BoolType() { return OfKind(ValueKind::kBool); }

const TypeInfo* SignedType(int bits) {
  switch (bits) {
    case 8:
      return OfKind(ValueKind::kInt8);
    case 16:
      return OfKind(ValueKind::kInt16);
    case 32:
      return OfKind(ValueKind::kInt32);
    // Any width not listed above gets the 64-bit type.
    default:
      return OfKind(ValueKind::kInt64);
  }
}

const TypeInfo* UnsignedType(int bits) {
  switch (bits) {
    case 8:
      return OfKind(ValueKind::kUint8);
    case 16:
      return OfKind(ValueKind::kUint16);
    case 32:
      return OfKind(ValueKind::kUint32);
    default:
      return OfKind(ValueKind::kUint64);
  }
}

const TypeInfo* FloatType(int bits) {
  return OfKind(bits == 32 ? ValueKind::kFloat32 : ValueKind::kFloat64);
}
const TypeInfo* ComplexType(int bits) {
  return OfKind(bits == 64 ? ValueKind::kComplex64 : ValueKind::kComplex128);
}
const TypeInfo* TextType() { return OfKind(ValueKind::kString); }
const TypeInfo* BytesType() { return OfKind(ValueKind::kBytes); }
const TypeInfo* ArbitraryType() { return &Types().arbitrary; }

const TypeInfo* ListOf(const TypeInfo* elem) {
  return Intern(Lists(), WireKind::kList, nullptr, elem);
}

const TypeInfo* MapOf(const TypeInfo* key, const TypeInfo* elem) {
  return Intern(Maps(), WireKind::kMap, key, elem);
}

const TypeInfo* KindType(ValueKind kind) { return OfKind(kind); }

TypeRegistry* TypeRegistry::Default() {
  static TypeRegistry* registry = new TypeRegistry;
  return registry;
}

int64_t TypeRegistry::Prepare(const TypeInfo* type) {
  // Descriptors don't change once built, so a fixed number needs no lock.
  if (type->primitive()) return type->fixed_number();
  MutexLock lock(&mu_);
  return PrepareLocked(type);
}

int64_t TypeRegistry::PrepareLocked(const TypeInfo* type) {
  if (type->primitive()) return type->fixed_number();
  auto it = numbers_.find(type);
  if (it != numbers_.end()) return it->second;
  if (type->kind == WireKind::kRecord) {
    int64_t number = next_++;
    // Stored before the fields are visited, so a field type leading back to this record finds its
    // number instead of recursing forever.
    numbers_.emplace(type, number);
    for (const FieldInfo& f : type->fields) PrepareLocked(f.type);
    return number;
  }
  if (type->key != nullptr) PrepareLocked(type->key);
  // Contents take their numbers first: in a fresh registry, a map from string to []int64 gives the
  // list 64 and the map 65, while string and int64 use up none.
  PrepareLocked(type->elem);
  int64_t number = next_++;
  numbers_.emplace(type, number);
  return number;
}

}  // namespace mireval::rpc
