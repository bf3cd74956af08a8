/*
 * Parses the type definitions a sender puts on the stream and keeps them by type number for lookup
 * and for naming types in errors. Read takes one definition from the cursor, with ReadMember,
 * ReadCommon and ReadFieldEntries handling its nested levels, and stores it only once it is
 * complete. At each level, fields are numbered by deltas: counting starts at -1, each nonzero
 * delta moves forward, and zero ends the level. Malformed input is recorded on the cursor and
 * leaves the stored definitions unchanged.
 */
#include "protocol/rpc/encoding/remote_types.h"

namespace mireval::rpc::internal {
namespace {

// The common part of a definition: its name and (ignored) number.
bool ReadCommon(Cursor& in, WireDef* def) {
  int64_t field = -1;
  while (in.HasBytes()) {
    uint64_t delta;
    if (!in.ReadUint(&delta)) return false;
    if (delta == 0) return true;
    // Only fields 0 and 1 exist. Deltas 1, 1, 0 give both the name and the number; a single 2
    // skips the name, which then stays empty.
    if (delta > 2) return in.Fail("invalid type definition: bad field in common part");
    field += static_cast<int64_t>(delta);
    if (field == 0) {
      if (!in.ReadText(&def->name)) return false;
    } else if (field == 1) {
      int64_t id;
      // Read only to move past it; the definition is stored under the number passed to Read.
      if (!in.ReadInt(&id)) return false;
    } else {
      return in.Fail("invalid type definition: bad field in common part");
    }
  }
  // Reached when the bytes run out before the closing zero.
  return in.Fail("type definition cut short by the end of the message");
}

bool ReadFieldEntries(Cursor& in, WireDef* def) {
  uint64_t count;
  if (!in.ReadUint(&count)) return false;
  // Every entry takes at least one byte, its closing zero, so a larger count cannot be honest.
  // Checking first keeps a huge count from driving the resize.
  if (count > in.remaining()) return in.Fail("type definition cut short by the end of the message");
  def->fields.resize(count);
  for (WireDef::Field& f : def->fields) {
    int64_t field = -1;
    for (;;) {
      uint64_t delta;
      if (!in.ReadUint(&delta)) return false;
      if (delta == 0) break;
      if (delta > 2) return in.Fail("invalid type definition: bad field entry");
      // Delta 2 as the first step lands on the type and leaves the name empty;
      // DecodePlans::BuildPlan later refuses such an entry.
      field += static_cast<int64_t>(delta);
      if (field == 0 && delta == 1) {
        if (!in.ReadText(&f.name)) return false;
      } else if (field == 1) {
        if (!in.ReadInt(&f.type)) return false;
      } else {
        return in.Fail("invalid type definition: bad field entry");
      }
    }
  }
  return true;
}

WireDef::Kind KindOfMember(int64_t member) {
  switch (member) {
    case wire::kDefArray:
      return WireDef::Kind::kArray;
    case wire::kDefList:
      return WireDef::Kind::kList;
    case wire::kDefRecord:
      return WireDef::Kind::kRecord;
    case wire::kDefMap:
      return WireDef::Kind::kMap;
    default:
      return WireDef::Kind::kSelf;
  }
}

// The fields of one member of a definition: 0 the common part, then the
// member's own numbers.
bool ReadMember(Cursor& in, int64_t member, WireDef* def) {
  int64_t field = -1;
  for (;;) {
    uint64_t d;
    if (!in.ReadUint(&d)) return false;
    if (d == 0) break;
    // No member has a field beyond 2, so larger steps are refused before they are added and field
    // cannot overflow. A list definition runs 1, common part, 1, element type, 0.
    if (d > 3) return in.Fail("invalid type definition: unknown field");
    field += static_cast<int64_t>(d);
    bool ok = true;
    if (field == 0 && d == 1) {
      ok = ReadCommon(in, def);
    } else if (member == wire::kDefRecord && field == 1) {
      ok = ReadFieldEntries(in, def);
    } else if ((member == wire::kDefArray || member == wire::kDefList) && field == 1) {
      ok = in.ReadInt(&def->elem);
    } else if (member == wire::kDefArray && field == 2) {
      ok = in.ReadInt(&def->length);
    } else if (member == wire::kDefMap && field == 1) {
      ok = in.ReadInt(&def->key);
    } else if (member == wire::kDefMap && field == 2) {
      // For maps, elem holds the type of the mapped values.
      ok = in.ReadInt(&def->elem);
    } else {
      return in.Fail("invalid type definition: unknown field");
    }
    if (!ok) return false;
  }
  def->kind = KindOfMember(member);
  return true;
}

}  // namespace

bool RemoteTypes::Read(Cursor& in, int64_t number) {
  // Refuses numbers below the first definable one as well as repeats. A number must keep its
  // meaning for good, because DecodePlans caches its results by number.
  if (number < wire::kFirstDefined || defs_.count(number) != 0) {
    return in.Fail("duplicate type: a definition for type number " + std::to_string(number));
  }
  WireDef def;
  int members = 0;
  int64_t member = -1;
  for (;;) {
    uint64_t delta;
    if (!in.ReadUint(&delta)) return false;
    if (delta == 0) break;
    // member never passes kDefSelfLast, so the difference is not negative and the cast is sound.
    // At the start member is -1, which allows steps up to kDefSelfLast + 1.
    if (delta > static_cast<uint64_t>(wire::kDefSelfLast - member)) {
      return in.Fail("invalid type definition: unknown member");
    }
    member += static_cast<int64_t>(delta);
    ++members;
    if (!ReadMember(in, member, &def)) return false;
  }
  // The single member decides the kind. Several would all have written into the same def, and none
  // would leave it without a kind read from the stream.
  if (members != 1) {
    return in.Fail("invalid type definition for type number " + std::to_string(number) +
                   ": it must have exactly one member");
  }
  const WireDef* added = &defs_.emplace(number, std::move(def)).first->second;
  // Low numbers also get a slot in a plain array. If kFirstDefined + 3 arrives first, index_ grows
  // to four slots and the first three stay null. The slots point into defs_, so its entries must
  // stay in place.
  if (number < wire::kFirstDefined + kIndexedDefs) {
    const size_t i = static_cast<size_t>(number - wire::kFirstDefined);
    if (index_.size() <= i) index_.resize(i + 1, nullptr);
    index_[i] = added;
  }
  return true;
}

const WireDef* RemoteTypes::FindUnindexed(int64_t t) const {
  auto it = defs_.find(t);
  return it == defs_.end() ? nullptr : &it->second;
}

std::string RemoteTypes::Name(int64_t t) const {
  // Built-in names come first, then the name sent with the definition, and only then a description
  // made from the kind.
  if (std::string_view fixed = wire::FixedTypeName(t); !fixed.empty()) return std::string(fixed);
  const WireDef* def = Find(t);
  if (def == nullptr) return "type " + std::to_string(t);
  if (!def->name.empty()) return def->name;
  switch (def->kind) {
    case WireDef::Kind::kArray:
      return "array of " + Name(def->elem == t ? 0 : def->elem);
    case WireDef::Kind::kList:
      return "list of " + Name(def->elem == t ? 0 : def->elem);
    case WireDef::Kind::kMap:
      // Key and value types appear as bare numbers here, for example "map of type 70 to type 71".
      return "map of type " + std::to_string(def->key) + " to type " + std::to_string(def->elem);
    default:
      return "type " + std::to_string(t);
  }
}

}  // namespace mireval::rpc::internal
