/*
 * Builds the shared descriptors of local types and gives the composite ones their numbers.
 * Primitives, lists and maps each exist once per process, so a type can be compared and looked up
 * by its pointer. KindType and KindByName connect the kinds of arbitrary values to these
 * descriptors and to their registered names. TypeRegistry is keyed by the same pointers: a second
 * descriptor for an equal shape would get a second number. Descriptors and tables created here are
 * kept until the process ends, so callers may hold the pointers freely.
 */
#include "protocol/rpc/encoding/type_info.h"

#include <array>
#include <cstring>
#include <utility>

namespace mireval::rpc {
namespace {

// The name doubles as the wire name here, but primitives are sent by fixed number. That number
// comes from the kind alone, so int8 and int64 are the same type to the peer; bits matters only on
// the local side.
TypeInfo MakePrimitive(WireKind kind, std::string name, int bits) {
  TypeInfo info(kind, name, name);
  info.bits = bits;
  return info;
}

// Function-local so that types are usable from any static initialiser.
struct Primitives {
  TypeInfo boolean = MakePrimitive(WireKind::kBool, "bool", 1);
  TypeInfo int8 = MakePrimitive(WireKind::kInt, "int8", 8);
  TypeInfo int16 = MakePrimitive(WireKind::kInt, "int16", 16);
  TypeInfo int32 = MakePrimitive(WireKind::kInt, "int32", 32);
  TypeInfo int64 = MakePrimitive(WireKind::kInt, "int64", 64);
  // A separate object from int64 although kind and width agree, so that lists of the two are
  // distinct types with different names, "[]int" and "[]int64".
  TypeInfo int_native = MakePrimitive(WireKind::kInt, "int", 64);
  TypeInfo uint8 = MakePrimitive(WireKind::kUint, "uint8", 8);
  TypeInfo uint16 = MakePrimitive(WireKind::kUint, "uint16", 16);
  TypeInfo uint32 = MakePrimitive(WireKind::kUint, "uint32", 32);
  TypeInfo uint64 = MakePrimitive(WireKind::kUint, "uint64", 64);
  TypeInfo uint_native = MakePrimitive(WireKind::kUint, "uint", 64);
  TypeInfo uintptr = MakePrimitive(WireKind::kUint, "uintptr", 64);
  TypeInfo float32 = MakePrimitive(WireKind::kFloat, "float32", 32);
  TypeInfo float64 = MakePrimitive(WireKind::kFloat, "float64", 64);
  // For complex types bits is the width of one part: complex64 is two 32-bit floats.
  TypeInfo complex64 = MakePrimitive(WireKind::kComplex, "complex64", 32);
  TypeInfo complex128 = MakePrimitive(WireKind::kComplex, "complex128", 64);
  TypeInfo text = MakePrimitive(WireKind::kText, "string", 0);
  TypeInfo bytes = MakePrimitive(WireKind::kBytes, "[]uint8", 0);
  TypeInfo arbitrary = MakePrimitive(WireKind::kArbitrary, "interface {}", 0);
};

// Allocated on first use and not destroyed, so pointers into it stay valid even while other static
// objects are being torn down.
const Primitives& P() {
  static const Primitives* p = new Primitives;
  return *p;
}

bool IsRegisteredName(std::string_view name) { return KindByName(name) != ValueKind::kNone; }

struct Interned {
  Mutex mu;
  std::map<std::pair<const TypeInfo*, const TypeInfo*>, std::unique_ptr<TypeInfo>> types
      GUARDED_BY(mu);
};

Interned& Lists() {
  static Interned* lists = new Interned;
  return *lists;
}

Interned& Maps() {
  static Interned* maps = new Interned;
  return *maps;
}

// Returns the one descriptor for this pair, creating it under the lock on first request. Pairs are
// compared by pointer, so key and elem must themselves be shared descriptors; for lists key is
// null. A descriptor is filled in completely before the lock is released and not changed here
// afterwards, which lets readers use it without locking.
const TypeInfo* Intern(Interned& table, WireKind kind, const TypeInfo* key, const TypeInfo* elem) {
  MutexLock lock(&table.mu);
  auto& slot = table.types[{key, elem}];
  if (!slot) {
    std::string name =
        kind == WireKind::kList ? "[]" + elem->name : "map[" + key->name + "]" + elem->name;
    slot = std::make_unique<TypeInfo>(kind, name, "");
    // Other composites keep an empty wire name, and the writer then leaves the name out of their
    // definition. This check runs while KindType's table may still be under construction, so it
    // must not call KindType.
    if (IsRegisteredName(name)) slot->wire_name = name;
    slot->key = key;
    slot->elem = elem;
  }
  return slot.get();
}

std::array<const TypeInfo*, kValueKindCount + 1> BuildKindTypes() {
  // Indexed by the numeric value of the kind, hence one entry more than there are kinds. An entry
  // not set below stays null.
  std::array<const TypeInfo*, kValueKindCount + 1> t{};
  auto set = [&](ValueKind k, const TypeInfo* info) { t[static_cast<size_t>(k)] = info; };
  set(ValueKind::kInt, &P().int_native);
  set(ValueKind::kInt8, &P().int8);
  set(ValueKind::kInt16, &P().int16);
  set(ValueKind::kInt32, &P().int32);
  set(ValueKind::kInt64, &P().int64);
  set(ValueKind::kUint, &P().uint_native);
  set(ValueKind::kUint8, &P().uint8);
  set(ValueKind::kUint16, &P().uint16);
  set(ValueKind::kUint32, &P().uint32);
  set(ValueKind::kUint64, &P().uint64);
  set(ValueKind::kUintptr, &P().uintptr);
  set(ValueKind::kFloat32, &P().float32);
  set(ValueKind::kFloat64, &P().float64);
  set(ValueKind::kComplex64, &P().complex64);
  set(ValueKind::kComplex128, &P().complex128);
  set(ValueKind::kBool, &P().boolean);
  set(ValueKind::kString, &P().text);
  set(ValueKind::kBytes, &P().bytes);
  set(ValueKind::kIntList, ListOf(&P().int_native));
  set(ValueKind::kInt8List, ListOf(&P().int8));
  set(ValueKind::kInt16List, ListOf(&P().int16));
  set(ValueKind::kInt32List, ListOf(&P().int32));
  set(ValueKind::kInt64List, ListOf(&P().int64));
  set(ValueKind::kUintList, ListOf(&P().uint_native));
  set(ValueKind::kUint16List, ListOf(&P().uint16));
  set(ValueKind::kUint32List, ListOf(&P().uint32));
  set(ValueKind::kUint64List, ListOf(&P().uint64));
  set(ValueKind::kUintptrList, ListOf(&P().uintptr));
  set(ValueKind::kFloat32List, ListOf(&P().float32));
  set(ValueKind::kFloat64List, ListOf(&P().float64));
  set(ValueKind::kComplex64List, ListOf(&P().complex64));
  set(ValueKind::kComplex128List, ListOf(&P().complex128));
  set(ValueKind::kBoolList, ListOf(&P().boolean));
  set(ValueKind::kStringList, ListOf(&P().text));
  set(ValueKind::kList, ListOf(&P().arbitrary));
  set(ValueKind::kMapList, ListOf(MapOf(&P().text, &P().arbitrary)));
  set(ValueKind::kMap, MapOf(&P().text, &P().arbitrary));
  set(ValueKind::kStringMap, MapOf(&P().text, &P().text));
  return t;
}

}  // namespace

const TypeInfo* BoolType() { return &P().boolean; }

const TypeInfo* SignedType(int bits) {
  switch (bits) {
    case 8:
      return &P().int8;
    case 16:
      return &P().int16;
    case 32:
      return &P().int32;
    // Covers 64 and any width not listed above.
    default:
      return &P().int64;
  }
}

const TypeInfo* UnsignedType(int bits) {
  switch (bits) {
    case 8:
      return &P().uint8;
    case 16:
      return &P().uint16;
    case 32:
      return &P().uint32;
    default:
      return &P().uint64;
  }
}

const TypeInfo* FloatType(int bits) { return bits == 32 ? &P().float32 : &P().float64; }
// Here bits is the width of the whole number, 64 or 128, while the bits field of the returned
// descriptor holds half of that.
const TypeInfo* ComplexType(int bits) { return bits == 64 ? &P().complex64 : &P().complex128; }
const TypeInfo* TextType() { return &P().text; }
const TypeInfo* BytesType() { return &P().bytes; }
const TypeInfo* ArbitraryType() { return &P().arbitrary; }

const TypeInfo* ListOf(const TypeInfo* elem) {
  return Intern(Lists(), WireKind::kList, nullptr, elem);
}

const TypeInfo* MapOf(const TypeInfo* key, const TypeInfo* elem) {
  return Intern(Maps(), WireKind::kMap, key, elem);
}

const TypeInfo* KindType(ValueKind kind) {
  // Built once, on the first call; later calls are plain array reads without a lock. The kind is
  // used as an index unchecked, so it must lie within the table.
  static const auto types = BuildKindTypes();
  return types[static_cast<size_t>(kind)];
}

ValueKind KindByName(std::string_view name) {
  // The keys are views of the names ValueKindName returns and do not copy them, so those names
  // must outlive the map.
  static const auto* by_name = [] {
    auto* m = new std::unordered_map<std::string_view, ValueKind>;
    for (int k = 1; k <= kValueKindCount; ++k) {
      auto kind = static_cast<ValueKind>(k);
      m->emplace(ValueKindName(kind), kind);
    }
    return m;
  }();
  if (name.size() == 6 && std::memcmp(name.data(), "string", 6) == 0) {
    return ValueKind::kString;  // by far the most common
  }
  auto it = by_name->find(name);
  return it == by_name->end() ? ValueKind::kNone : it->second;
}

TypeRegistry* TypeRegistry::Default() {
  static TypeRegistry* registry = new TypeRegistry;
  return registry;
}

// Primitives are answered without touching the lock. Composites take it once here, and the
// recursion then stays in PrepareLocked, because mu_ is already held.
int64_t TypeRegistry::Prepare(const TypeInfo* type) {
  if (type->primitive()) return type->fixed_number();
  MutexLock lock(&mu_);
  return PrepareLocked(type);
}

int64_t TypeRegistry::PrepareLocked(const TypeInfo* type) {
  if (type->primitive()) return type->fixed_number();
  auto it = numbers_.find(type);
  if (it != numbers_.end()) return it->second;
  if (type->kind == WireKind::kRecord) {
    // The number is stored before the fields are visited, so a field type that leads back to this
    // record finds it and the recursion ends. In a new registry, a record with a list of strings
    // and an int gets 64, the list 65, and the int keeps its fixed number.
    int64_t number = next_++;
    numbers_.emplace(type, number);
    for (const FieldInfo& f : type->fields) PrepareLocked(f.type);
    return number;
  }
  // Parts come first here: in a new registry, a map from string to a list of ints makes the list
  // 64 and the map 65.
  if (type->key != nullptr) PrepareLocked(type->key);
  PrepareLocked(type->elem);
  int64_t number = next_++;
  numbers_.emplace(type, number);
  return number;
}

}  // namespace mireval::rpc
