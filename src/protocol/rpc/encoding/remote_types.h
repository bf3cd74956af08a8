#ifndef MIREVAL_PROTOCOL_RPC_ENCODING_REMOTE_TYPES_H_
#define MIREVAL_PROTOCOL_RPC_ENCODING_REMOTE_TYPES_H_

// The types the peer has defined on one stream, as it defined them: read
// from definition messages, found by number. Not thread-safe.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/rpc/encoding/cursor.h"
#include "protocol/rpc/encoding/wire_format.h"

namespace mireval::rpc::internal {

// A type as the peer defined it on this stream.
struct WireDef {
  enum class Kind : uint8_t { kArray, kList, kRecord, kMap, kSelf };
  struct Field {
    std::string name;
    int64_t type = 0;
  };
  Kind kind = Kind::kRecord;
  std::string name;
  int64_t key = 0;
  int64_t elem = 0;
  int64_t length = 0;
  std::vector<Field> fields;
};

class RemoteTypes {
 public:
  RemoteTypes() = default;
  RemoteTypes(const RemoteTypes&) = delete;
  RemoteTypes& operator=(const RemoteTypes&) = delete;

  // The peer's definition of t, or null (always for the fixed numbers).
  const WireDef* Find(int64_t t) const {
    if (t < wire::kFirstDefined) return nullptr;
    const uint64_t i = static_cast<uint64_t>(t - wire::kFirstDefined);
    if (i < index_.size()) return index_[i];
    return i < kIndexedDefs ? nullptr : FindUnindexed(t);
  }
  // Reads from `in` the definition of type `number` (the rest of a
  // definition unit, after its negated number) and keeps it. Fails for a
  // fixed number, a number defined before and a malformed definition.
  bool Read(Cursor& in, int64_t number);
  // A readable name of remote type t, for errors.
  std::string Name(int64_t t) const;

 private:
  // Definitions of the numbers the host uses (it counts up from 64) are
  // found by index; higher numbers through defs_.
  static constexpr int64_t kIndexedDefs = 1024;

  const WireDef* FindUnindexed(int64_t t) const;

  std::unordered_map<int64_t, WireDef> defs_;  // elements never move
  std::vector<const WireDef*> index_;          // [t - 64]: defs_ entries or null
};

}  // namespace mireval::rpc::internal

#endif  // MIREVAL_PROTOCOL_RPC_ENCODING_REMOTE_TYPES_H_
