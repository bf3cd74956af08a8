/*
 * Moves a ValueReader past an encoded value without storing it. SkipTopValue handles the form a
 * whole value has, and SkipValue the form used inside records and containers. Both look up the
 * peer's definition and recurse through the same helpers, and an arbitrary value leads back to
 * SkipTopValue. A false return means the walk stopped midway, so the caller must not go on reading
 * as if the value had been crossed.
 */
#include "protocol/rpc/encoding/skipping.h"

#include <string>

namespace mireval::rpc::internal {
namespace {

bool SkipRecord(ValueReader& r, const WireDef& def) {
  const int64_t count = static_cast<int64_t>(def.fields.size());
  // Field numbers travel as deltas from the previous one, starting at -1: deltas 1 and 2 name
  // fields 0 and 2, and field 1 was left out by the sender.
  for (int64_t field = -1;;) {
    FieldStep step = NextRecordField(r, count, def.name, &field);
    if (step == FieldStep::kEnd) return true;
    if (step == FieldStep::kFailed) return false;
    if (!SkipValue(r, def.fields[static_cast<size_t>(field)].type)) return false;
  }
}

// An arbitrary value is skipped by its structure (like decoding it), so a
// held value split by definitions of nested values is crossed correctly.
bool SkipArbitrary(ValueReader& r) {
  uint64_t n;
  if (!r.ReadUint(&n)) return false;
  if (n > wire::kMaxNameLengthField || n > r.remaining()) {
    return r.Fail("arbitrary value name longer than the rest of the message");
  }
  // An empty name stands for no value, so neither a type number nor a unit length follows.
  if (n == 0) return true;
  r.Advance(n);
  if (!r.Enter()) return false;
  int64_t t;
  uint64_t unit;
  if (!r.ReadTypeSequence(true, &t) || !r.ReadUint(&unit)) return false;
  const WireDef* def = r.Def(t);
  bool ok;
  // A kSelf value is opaque bytes with no definitions nested in it, so its unit length alone is
  // enough to cross it.
  if (def != nullptr && def->kind == WireDef::Kind::kSelf) {
    if (unit > r.remaining()) return r.Fail("arbitrary value longer than the rest of the message");
    r.Advance(unit);
    ok = true;
  } else {
    ok = SkipTopValue(r, t);
  }
  if (ok) r.Leave();
  return ok;
}

// Arrays, lists and maps: a count, then the elements (with their keys).
bool SkipElements(ValueReader& r, const WireDef& def) {
  uint64_t count;
  if (!r.ReadUint(&count)) return false;
  if (def.kind == WireDef::Kind::kArray && count != static_cast<uint64_t>(def.length)) {
    return r.Fail("array of " + std::to_string(count) + " elements where its length is " +
                  std::to_string(def.length));
  }
  for (uint64_t i = 0; i < count; ++i) {
    if (!r.ElementAhead()) return false;
    if (def.kind == WireDef::Kind::kMap && !SkipValue(r, def.key)) return false;
    if (!SkipValue(r, def.elem)) return false;
  }
  return true;
}

}  // namespace

bool SkipTopValue(ValueReader& r, int64_t t) {
  const WireDef* def = r.Def(t);
  if (def != nullptr && def->kind == WireDef::Kind::kRecord) return SkipRecord(r, *def);
  // Only a record starts directly with field deltas; other types have a lead-in that must be
  // consumed before the value itself.
  return r.ReadSingleStart() && SkipValue(r, t);
}

bool SkipValue(ValueReader& r, int64_t t) {
  uint64_t v;
  switch (t) {
    case wire::kBool:
    case wire::kInt:
    case wire::kUint:
    case wire::kFloat:
      return r.ReadUint(&v);
    case wire::kComplex:
      // The real part, then the imaginary part, each as one unsigned integer.
      return r.ReadUint(&v) && r.ReadUint(&v);
    case wire::kBytes:
    case wire::kText:
      if (!r.ReadUint(&v)) return false;
      if (v > r.remaining()) {
        return r.Fail("text or byte string longer than the rest of the message");
      }
      r.Advance(v);
      return true;
    case wire::kArbitrary:
      return SkipArbitrary(r);
    default:
      break;
  }
  const WireDef* def = r.Def(t);
  if (def == nullptr) return r.Fail("type number " + std::to_string(t) + " has no definition");
  if (!r.Enter()) return false;
  bool ok;
  switch (def->kind) {
    case WireDef::Kind::kRecord:
      ok = SkipRecord(r, *def);
      break;
    case WireDef::Kind::kSelf:
      // Inside another value, a kSelf value is laid out like a byte string: a length, then that
      // many bytes.
      ok = SkipValue(r, wire::kBytes);
      break;
    default:
      ok = SkipElements(r, *def);
      break;
  }
  if (ok) r.Leave();
  return ok;
}

}  // namespace mireval::rpc::internal
