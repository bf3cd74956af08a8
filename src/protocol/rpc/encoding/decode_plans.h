#ifndef MIREVAL_PROTOCOL_RPC_ENCODING_DECODE_PLANS_H_
#define MIREVAL_PROTOCOL_RPC_ENCODING_DECODE_PLANS_H_

// What may be decoded into what: whether a value of a remote type fits a
// local type, and for records the plan that maps the remote field entries
// to local fields by name. Results are kept per stream. Not thread-safe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "protocol/rpc/encoding/cursor.h"
#include "protocol/rpc/encoding/remote_types.h"
#include "protocol/rpc/encoding/type_info.h"

namespace mireval::rpc::internal {

// For each field entry of a received record definition: the local field it
// fills (-1: skipped) and its wire type.
struct RecordPlan {
  struct Entry {
    int32_t local = -1;
    int64_t type = 0;
  };
  std::vector<Entry> fields;
};

// Records on `in` that a value of remote type t cannot be read as `local`
// ("type mismatch: ...", or "type number t has no definition"); returns false.
bool Mismatch(Cursor& in, const RemoteTypes& types, const TypeInfo* local, int64_t t);

class DecodePlans {
 public:
  DecodePlans() = default;
  DecodePlans(const DecodePlans&) = delete;
  DecodePlans& operator=(const DecodePlans&) = delete;

  // Whether a value of remote type t can be decoded into `local`; failures
  // are recorded on `in`, naming the field where a record's field does not fit.
  bool Compatible(Cursor& in, const RemoteTypes& types, const TypeInfo* local, int64_t t);
  // The plan for (local record, t), building it if needed; null (recorded
  // on `in`) when t is not a record that fits.
  const RecordPlan* PlanFor(Cursor& in, const RemoteTypes& types, const TypeInfo* local,
                            int64_t t) {
    const PlanSlot& slot = plan_cache_[PlanSlotIndex(local, t)];
    if (slot.local == local && slot.t == t) return slot.plan;
    return FindPlan(in, types, local, t);
  }

 private:
  struct PlanKey {
    const TypeInfo* local;
    int64_t t;
    bool operator==(const PlanKey&) const = default;
  };
  struct PlanKeyHash {
    size_t operator()(const PlanKey& k) const {
      return std::hash<const void*>()(k.local) ^ (std::hash<int64_t>()(k.t) * 31);
    }
  };
  // Finished plans last looked up, by a hash of their key.
  struct PlanSlot {
    const TypeInfo* local = nullptr;
    int64_t t = 0;
    const RecordPlan* plan = nullptr;
  };
  static constexpr size_t kPlanSlots = 32;
  static size_t PlanSlotIndex(const TypeInfo* local, int64_t t) {
    return ((reinterpret_cast<uintptr_t>(local) >> 4) ^ static_cast<uint64_t>(t)) % kPlanSlots;
  }

  const RecordPlan* FindPlan(Cursor& in, const RemoteTypes& types, const TypeInfo* local,
                             int64_t t);
  bool BuildPlan(Cursor& in, const RemoteTypes& types, const TypeInfo* local, const WireDef& def,
                 RecordPlan* plan);

  std::unordered_map<PlanKey, RecordPlan, PlanKeyHash> plans_;  // elements never move
  std::array<PlanSlot, kPlanSlots> plan_cache_{};               // finished entries of plans_
  std::unordered_set<PlanKey, PlanKeyHash> compatible_;
};

}  // namespace mireval::rpc::internal

#endif  // MIREVAL_PROTOCOL_RPC_ENCODING_DECODE_PLANS_H_
