/*
 * Reads what stands in front of values: type numbers with any definitions before them, and the
 * counts of lists and maps.
 */
#include "protocol/rpc/encoding/value_reader.h"

#include <algorithm>
#include <string>

namespace mireval::rpc::internal {

bool ValueReader::ReadTypeSequence(bool in_arbitrary, int64_t* t) {
  for (;;) {
    if (!HasBytes()) {
      if (!messages_.Next(this, in_arbitrary)) return false;
      continue;
    }
    int64_t n;
    if (!ReadInt(&n)) return false;
    if (n >= 0) {
      *t = n;
      return true;
    }
    // Negating INT64_MIN would overflow, so it is refused before -n is formed.
    if (n == INT64_MIN) return Fail("invalid type number");
    if (!types_.Read(*this, -n)) return false;
    if (HasBytes()) {
      if (!in_arbitrary) return Fail("extra data after a type definition");
      // Inside an arbitrary value, the bytes after a definition open the continued unit with its
      // length, which is read only to get past it.
      uint64_t unit;
      if (!ReadUint(&unit)) return false;
    }
  }
}

bool ValueReader::ReadListHeader(int64_t t, size_t elem_size, const WireDef** def,
                                 uint64_t* count) {
  *def = Def(t);
  if (*def == nullptr || (*def)->kind != WireDef::Kind::kList) {
    return Mismatch(ListOf(TextType()), t);
  }
  if (!ReadUint(count)) return false;
  // Dividing the limit avoids the overflow that multiplying a huge count could cause.
  if (*count > wire::kMaxListMemory / std::max<size_t>(elem_size, 1)) {
    return Fail("list of " + std::to_string(*count) + " elements is too large");
  }
  return true;
}

bool ValueReader::ReadMapHeader(int64_t t, const WireDef** def, uint64_t* count) {
  *def = Def(t);
  if (*def == nullptr || (*def)->kind != WireDef::Kind::kMap) {
    return Mismatch(MapOf(TextType(), TextType()), t);
  }
  return ReadUint(count);
}

}  // namespace mireval::rpc::internal
