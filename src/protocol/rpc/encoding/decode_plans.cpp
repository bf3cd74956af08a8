/*
 * Decides whether values of a remote type can be read into a local type, and works out which local
 * field each received record entry fills. Compatible walks both types in parallel and hands
 * records to PlanFor, which falls back on FindPlan and BuildPlan; BuildPlan calls Compatible again
 * for matched fields, so nested types are checked recursively. Successes are kept per pair of
 * local type and remote number, while failures are recorded on the cursor.
 */
#include "protocol/rpc/encoding/decode_plans.h"

#include <cctype>
#include <string>

namespace mireval::rpc::internal {

bool Mismatch(Cursor& in, const RemoteTypes& types, const TypeInfo* local, int64_t t) {
  if (wire::FixedTypeName(t).empty() && types.Find(t) == nullptr) {
    return in.Fail("type number " + std::to_string(t) + " has no definition");
  }
  return in.Fail("type mismatch: local type " + local->name + ", remote type " + types.Name(t));
}

bool DecodePlans::Compatible(Cursor& in, const RemoteTypes& types, const TypeInfo* local,
                             int64_t t) {
  if (local->primitive()) return local->fixed_number() == t || Mismatch(in, types, local, t);
  PlanKey key{local, t};
  if (local->kind == WireKind::kRecord) return PlanFor(in, types, local, t) != nullptr;
  // Records never get this far: their successes live in plans_, so compatible_ holds only lists
  // and maps.
  if (compatible_.count(key) != 0) return true;
  const WireDef* def = types.Find(t);
  if (def == nullptr) return Mismatch(in, types, local, t);
  bool ok;
  if (local->kind == WireKind::kList) {
    ok = def->kind == WireDef::Kind::kList ? Compatible(in, types, local->elem, def->elem)
                                           : Mismatch(in, types, local, t);
  } else {
    ok = def->kind == WireDef::Kind::kMap ? Compatible(in, types, local->key, def->key) &&
                                                Compatible(in, types, local->elem, def->elem)
                                          : Mismatch(in, types, local, t);
  }
  if (ok) compatible_.insert(key);
  return ok;
}

const RecordPlan* DecodePlans::FindPlan(Cursor& in, const RemoteTypes& types, const TypeInfo* local,
                                        int64_t t) {
  PlanKey key{local, t};
  auto it = plans_.find(key);
  if (it != plans_.end()) return &it->second;  // built, or being built (recursive types)
  const WireDef* def = types.Find(t);
  if (def == nullptr || def->kind != WireDef::Kind::kRecord) {
    Mismatch(in, types, local, t);
    return nullptr;
  }
  // The entry goes in before it is built, so a type that contains itself finds it above instead of
  // recursing forever. The reference survives insertions by nested builds because unordered_map
  // never moves its elements.
  RecordPlan& plan = plans_[key];
  if (!BuildPlan(in, types, local, *def, &plan)) {
    plans_.erase(key);
    return nullptr;
  }
  // Only now, once finished: a plan that fails is erased, and one that is
  // still being built (a type that contains itself) may yet fail.
  plan_cache_[PlanSlotIndex(local, t)] = PlanSlot{local, t, &plan};
  return &plan;
}

bool DecodePlans::BuildPlan(Cursor& in, const RemoteTypes& types, const TypeInfo* local,
                            const WireDef& def, RecordPlan* plan) {
  plan->fields.resize(def.fields.size());
  size_t matched = 0;
  for (size_t i = 0; i < def.fields.size(); ++i) {
    const WireDef::Field& wf = def.fields[i];
    if (wf.name.empty()) {
      return in.Fail("field entry with an empty name in remote type " + def.name);
    }
    // Kept for unmatched entries too, since skipping a value requires its wire type. With remote
    // fields A, B and local fields B, C, entry 0 keeps local -1, entry 1 gets local 0, and C is
    // left unfilled.
    plan->fields[i].type = wf.type;
    if (!std::isupper(static_cast<unsigned char>(wf.name[0]))) continue;
    for (size_t j = 0; j < local->fields.size(); ++j) {
      if (local->fields[j].name != wf.name) continue;
      if (!Compatible(in, types, local->fields[j].type, wf.type)) {
        // Each enclosing record adds its prefix as the recursion unwinds, so the outermost field
        // comes first in the text.
        in.PrefixError("field " + wf.name + " of " + local->name + ": ");
        return false;
      }
      plan->fields[i].local = static_cast<int32_t>(j);
      ++matched;
      break;
    }
  }
  // Sharing no field name counts as a mismatch, unless either side has no fields at all.
  if (!local->fields.empty() && !def.fields.empty() && matched == 0) {
    return in.Fail("no fields matched: local type " + local->name + ", remote type " + def.name);
  }
  return true;
}

}  // namespace mireval::rpc::internal
