#ifndef MIREVAL_PROTOCOL_RPC_ENCODING_VALUE_READER_H_
#define MIREVAL_PROTOCOL_RPC_ENCODING_VALUE_READER_H_

// The reading half of the value encoding: messages, received definitions,
// decoding plans, skipping, and the decodings of values. Used through
// Decoder; not thread-safe itself. Every read checks what is left of the
// current message, so malformed input ends in an error, never in a read past
// the end.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/conn.h"
#include "common/status.h"
#include "protocol/rpc/encoding/type_info.h"
#include "protocol/rpc/encoding/wire_format.h"
#include "value/value.h"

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

// For each field entry of a received record definition: the local field it
// fills (-1: skipped) and its wire type.
struct RecordPlan {
  struct Entry {
    int32_t local = -1;
    int64_t type = 0;
  };
  std::vector<Entry> fields;
};

class ValueReader {
 public:
  // `in` is not owned and must outlive the reader.
  explicit ValueReader(Conn* in);
  ValueReader(const ValueReader&) = delete;
  ValueReader& operator=(const ValueReader&) = delete;

  // Starts a Decode: drops the rest of the current message and the error.
  void BeginDecode();
  // The outcome of the current Decode.
  Status TakeStatus();
  // Records a failure (the first one wins); returns false.
  bool Fail(std::string message);

  // Reads definitions up to the next value's type number. `in_arbitrary`:
  // inside an arbitrary value (a split may continue in the next message).
  bool ReadTypeSequence(bool in_arbitrary, int64_t* t);
  // Whether a value of wire type t can be decoded into `local`; builds and
  // caches the plans for records.
  bool Compatible(const TypeInfo* local, int64_t t);
  // The plan for (local record, t), building it if needed.
  const RecordPlan* PlanFor(const TypeInfo* local, int64_t t) {
    const PlanSlot& slot = plan_cache_[PlanSlotIndex(local, t)];
    if (slot.local == local && slot.t == t) return slot.plan;
    return FindPlan(local, t);
  }
  // The peer's definition of t, or null.
  const WireDef* Def(int64_t t) const {
    if (t < wire::kFirstDefined) return nullptr;  // fixed numbers are never defined
    const uint64_t i = static_cast<uint64_t>(t - wire::kFirstDefined);
    if (i < def_index_.size()) return def_index_[i];
    return i < kIndexedDefs ? nullptr : FindDef(t);
  }
  // The leading field number 0 of a single (non-record) value.
  bool ReadSingleStart() {
    if (p_ < end_ && *p_ == 0) {
      ++p_;
      return true;
    }
    return ReadLongSingleStart();
  }
  // Skips one value of type t (field form, no leading field number).
  bool Skip(int64_t t);
  // Skips a whole top-level value of type t (record or single form).
  bool SkipTop(int64_t t);
  bool ReadArbitrary(Value* out);
  // The usual arbitrary value, a short text with no definitions in front
  // (name "string", type 6, a one-byte unit length, field number 0, a
  // one-byte text length), read straight into *out. Returns false, having
  // read nothing, for a value of any other shape: ReadArbitrary then reads
  // it, with every check.
  bool TryReadPlainText(Value* out) {
    std::string_view text;
    if (!TryReadPlainTextView(&text)) return false;
    out->SetString(text);
    return true;
  }
  // The same, giving the text as a view of the current message (valid until
  // the next message is read).
  bool TryReadPlainTextView(std::string_view* text) {
    const uint8_t* p = p_;
    if (end_ - p < 11 || p[0] != 6 || std::memcmp(p + 1, "string", 6) != 0 ||
        p[7] != 2 * wire::kText || p[8] >= 0x80 || p[9] != 0 || p[10] >= 0x80 ||
        p[10] > end_ - p - 11) {
      return false;
    }
    *text = std::string_view(reinterpret_cast<const char*>(p + 11), p[10]);
    p_ = p + 11 + p[10];
    return true;
  }

  bool HasBytes() const { return p_ < end_; }
  size_t remaining() const { return static_cast<size_t>(end_ - p_); }

  bool ReadUint(uint64_t* v) {
    if (p_ < end_ && *p_ < 0x80) {
      *v = *p_++;
      return true;
    }
    return ReadLongUint(v);
  }
  bool ReadInt(int64_t* v) {
    uint64_t u;
    if (!ReadUint(&u)) return false;
    *v = (u & 1) ? static_cast<int64_t>(~(u >> 1)) : static_cast<int64_t>(u >> 1);
    return true;
  }
  // Integers checked against a local width of `bits`.
  bool ReadSigned(int bits, int64_t* v);
  bool ReadUnsigned(int bits, uint64_t* v);
  bool ReadFloat(int bits, double* v);
  // A text as a view of the current message: valid only until the next
  // message is read, so it must be copied before anything else is decoded.
  bool ReadTextView(std::string_view* out) {
    uint64_t n;
    if (!ReadUint(&n)) return false;
    if (n > remaining()) return TextTooLong(n);
    *out = std::string_view(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return true;
  }
  bool ReadText(std::string* out) {
    std::string_view v;
    if (!ReadTextView(&v)) return false;
    out->assign(v);
    return true;
  }
  bool ReadBytes(std::vector<uint8_t>* out);
  // A list's count, checked against memory (`elem_size` bytes per element).
  bool ReadListHeader(int64_t t, size_t elem_size, const WireDef** def, uint64_t* count);
  bool ReadMapHeader(int64_t t, const WireDef** def, uint64_t* count);
  // Fails when the message has no byte left for the next element.
  bool ElementAhead() {
    if (p_ < end_) return true;
    return Fail("list or map cut short by the end of the message");
  }
  bool Enter() {
    if (++depth_ <= wire::kMaxDepth) return true;
    return Fail("value nested too deeply");
  }
  void Leave() { --depth_; }
  void set_field(std::string_view field) { field_ = field; }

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

  // Definitions of the numbers the host uses (it counts up from 64) are
  // found by index; higher numbers through defs_.
  static constexpr int64_t kIndexedDefs = 1024;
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

  const WireDef* FindDef(int64_t t) const;
  const RecordPlan* FindPlan(const TypeInfo* local, int64_t t);
  bool ReadLongUint(uint64_t* v);
  bool TextTooLong(uint64_t n);
  bool ReadLongSingleStart();
  bool NextMessage(bool mid_value);
  int ReadStreamByte(uint8_t* b);
  bool LoadContent(uint64_t n);
  bool ReadFully(uint8_t* dst, size_t n);
  // Grows large_ to `cap` bytes, keeping its first `keep`.
  void ReserveLarge(size_t cap, size_t keep);
  bool ReadDefinition(int64_t number);
  bool ReadCommon(WireDef* def);
  bool ReadFieldEntries(WireDef* def);
  bool BuildPlan(const TypeInfo* local, const WireDef& def, RecordPlan* plan);
  bool Mismatch(const TypeInfo* local, int64_t t);
  std::string RemoteName(int64_t t) const;
  bool SkipRecord(const WireDef& def);
  bool SkipArbitrary();
  bool ReadHeld(ValueKind kind, int64_t t, Value* out);
  bool RangeError(const std::string& value, const char* type);

  Conn* const in_;
  std::unique_ptr<uint8_t[]> buffer_;  // read-ahead from the stream
  size_t buffer_pos_ = 0;
  size_t buffer_end_ = 0;
  std::unique_ptr<uint8_t[]> large_;  // messages longer than the read-ahead buffer
  size_t large_cap_ = 0;
  const uint8_t* p_ = nullptr;  // the current message: [p_, end_)
  const uint8_t* end_ = nullptr;
  std::unordered_map<int64_t, WireDef> defs_;                   // elements never move
  std::vector<const WireDef*> def_index_;                       // [t - 64]: defs_ entries or null
  std::unordered_map<PlanKey, RecordPlan, PlanKeyHash> plans_;  // elements never move
  std::array<PlanSlot, kPlanSlots> plan_cache_{};               // finished entries of plans_
  std::unordered_set<PlanKey, PlanKeyHash> compatible_;
  int depth_ = 0;
  std::string_view field_;
  bool failed_ = false;
  Status status_;
};

template <typename T>
bool ReadValue(ValueReader& r, T& out, int64_t t);

// The slot for `key` in a map whose keys usually arrive in order: a key
// after the last one is placed at the end after one comparison, any other
// is searched for. The element is built in place from `args`; a key that is
// already present gets a fresh element built from them instead.
template <typename M, typename... A>
typename M::mapped_type& PlaceEntry(M& map, std::string_view key, const A&... args) {
  const size_t before = map.size();
  auto it = map.emplace_hint(map.end(), std::piecewise_construct, std::forward_as_tuple(key),
                             std::forward_as_tuple(args...));
  if (map.size() == before) it->second = typename M::mapped_type(args...);
  return it->second;
}

// The most entries a small map gathers before building (see
// ReadSmallTextMap).
inline constexpr uint64_t kSmallMap = 32;

// Reads entries of a small map with text keys into a fresh (empty) map while
// their elements are plain texts, gathering views first and then inserting
// in descending key order with the front as the hint, so that keys sent in
// order cost one comparison each (inserting at the back costs two). Since
// the later of two equal keys is inserted first, it is the one kept.
// Stops at the first element of another shape: *done is the number of
// entries stored, and when it is below `count`, *key is the key of the next
// entry, whose element has not been read. Kept out of line so that its
// buffer is not on the stack while nested values are read.
template <typename M>
[[gnu::noinline]] bool ReadSmallTextMap(ValueReader& r, M& out, uint64_t count, uint64_t* done,
                                        std::string_view* key) {
  using E = typename M::mapped_type;
  struct TextPair {  // left uninitialised: only views[0, n) are read
    const char* key;
    size_t key_size;
    const char* text;
    size_t text_size;
  };
  TextPair views[kSmallMap];
  uint64_t n = 0;
  while (n < count) {
    std::string_view text;
    if (!r.ElementAhead() || !r.ReadTextView(key)) return false;
    if constexpr (std::is_same_v<E, std::string>) {
      if (!r.ReadTextView(&text)) return false;
    } else if (!r.TryReadPlainTextView(&text)) {
      break;
    }
    views[n++] = TextPair{key->data(), key->size(), text.data(), text.size()};
  }
  for (uint64_t j = n; j-- > 0;) {
    const size_t before = out.size();
    const std::string_view k(views[j].key, views[j].key_size);
    const std::string_view text(views[j].text, views[j].text_size);
    if constexpr (std::is_same_v<E, std::string>) {
      // A repeated key's later entry came first and is kept.
      out.emplace_hint(out.begin(), std::piecewise_construct, std::forward_as_tuple(k),
                       std::forward_as_tuple(text));
    } else {
      auto it = out.emplace_hint(out.begin(), std::piecewise_construct, std::forward_as_tuple(k),
                                 std::forward_as_tuple());
      if (out.size() != before) it->second.SetString(text);  // else: a later entry was kept
    }
  }
  *done = n;
  return true;
}

// The entries of a map with text keys, built in place: no key or element is
// copied or moved after it was read.
template <typename M>
bool ReadTextKeyedEntries(ValueReader& r, M& out, const WireDef* def, uint64_t count) {
  using E = typename M::mapped_type;
  uint64_t i = 0;
  if constexpr (std::is_same_v<E, std::string> || std::is_same_v<E, Value>) {
    if (out.empty() && count <= kSmallMap) {
      std::string_view key;
      if (!ReadSmallTextMap(r, out, count, &i, &key)) return false;
      if (i == count) return true;
      // Entry i has its key read: its element is of another shape.
      if (!ReadValue(r, PlaceEntry(out, key), def->elem)) return false;
      ++i;
    }
  }
  for (; i < count; ++i) {
    std::string_view key;
    if (!r.ElementAhead() || !r.ReadTextView(&key)) return false;
    if constexpr (std::is_same_v<E, std::string>) {
      std::string_view elem;
      if (!r.ReadTextView(&elem)) return false;
      PlaceEntry(out, key, elem);
    } else {
      // The key view is used up before the element is read: reading an
      // arbitrary value may move on to the next message.
      E& elem = PlaceEntry(out, key);
      if constexpr (std::is_same_v<E, Value>) {
        if (r.TryReadPlainText(&elem)) continue;
      }
      if (!ReadValue(r, elem, def->elem)) return false;
    }
  }
  return true;
}

using FieldReader = bool (*)(ValueReader&, void*, int64_t);

template <typename R, size_t I>
bool ReadFieldAt(ValueReader& r, void* record, int64_t t) {
  auto& member = static_cast<R*>(record)->*(std::get<I>(RecordTraits<R>::kFields).member);
  return ReadValue(r, member, t);
}

template <typename R>
constexpr auto FieldReaders() {
  return []<size_t... I>(std::index_sequence<I...>) {
    return std::array<FieldReader, sizeof...(I)>{&ReadFieldAt<R, I>...};
  }
  (std::make_index_sequence<FieldCount<R>()>{});
}

// Record decoding: fields matched by name through the plan; fields the
// sender did not send keep their values.
template <typename R>
bool ReadRecord(ValueReader& r, R& out, int64_t t) {
  static constexpr auto kReaders = FieldReaders<R>();
  const TypeInfo* local = TypeOf<R>();
  const RecordPlan* plan = r.PlanFor(local, t);
  if (plan == nullptr || !r.Enter()) return false;
  const int64_t count = static_cast<int64_t>(plan->fields.size());
  int64_t field = -1;
  while (r.HasBytes()) {
    uint64_t delta;
    if (!r.ReadUint(&delta)) return false;
    if (delta == 0) break;
    if (delta > static_cast<uint64_t>(count - 1 - field)) {
      return r.Fail("field number out of bounds for " + local->name + " (" + std::to_string(count) +
                    " fields)");
    }
    field += static_cast<int64_t>(delta);
    const RecordPlan::Entry& e = plan->fields[field];
    if (e.local < 0) {
      if (!r.Skip(e.type)) return false;
      continue;
    }
    if constexpr (FieldCount<R>() > 0) {
      r.set_field(local->fields[e.local].name);
      if (!kReaders[e.local](r, &out, e.type)) return false;
    }
  }
  r.Leave();
  return true;
}

template <typename T>
bool ReadValue(ValueReader& r, T& out, int64_t t) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    uint64_t v;
    if (!r.ReadUint(&v)) return false;
    out = v != 0;
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    int64_t v;
    if (!r.ReadSigned(sizeof(U) * 8, &v)) return false;
    out = static_cast<U>(v);
  } else if constexpr (std::is_integral_v<U>) {
    uint64_t v;
    if (!r.ReadUnsigned(sizeof(U) * 8, &v)) return false;
    out = static_cast<U>(v);
  } else if constexpr (std::is_floating_point_v<U>) {
    double v;
    if (!r.ReadFloat(sizeof(U) == 4 ? 32 : 64, &v)) return false;
    out = static_cast<U>(v);
  } else if constexpr (IsComplex<U>::value) {
    const int bits = sizeof(U) == 8 ? 32 : 64;
    double re, im;
    if (!r.ReadFloat(bits, &re) || !r.ReadFloat(bits, &im)) return false;
    out = U(static_cast<typename U::value_type>(re), static_cast<typename U::value_type>(im));
  } else if constexpr (std::is_same_v<U, std::string>) {
    return r.ReadText(&out);
  } else if constexpr (std::is_same_v<U, std::vector<uint8_t>>) {
    return r.ReadBytes(&out);
  } else if constexpr (std::is_same_v<U, Value>) {
    return r.ReadArbitrary(&out);
  } else if constexpr (IsVector<U>::value) {
    using E = typename U::value_type;
    const WireDef* def;
    uint64_t count;
    if (!r.ReadListHeader(t, sizeof(E), &def, &count) || !r.Enter()) return false;
    out.clear();
    out.reserve(std::min<uint64_t>(count, r.remaining()));
    for (uint64_t i = 0; i < count; ++i) {
      if (!r.ElementAhead()) return false;
      if constexpr (std::is_same_v<E, bool>) {
        bool b = false;
        if (!ReadValue(r, b, def->elem)) return false;
        out.push_back(b);
      } else if constexpr (std::is_same_v<E, std::string>) {
        std::string_view text;
        if (!r.ReadTextView(&text)) return false;
        out.emplace_back(text);
      } else {
        out.emplace_back();
        if (!ReadValue(r, out.back(), def->elem)) return false;
      }
    }
    r.Leave();
  } else if constexpr (IsOptionalMap<U>::value) {
    if (!out.has_value()) out.emplace();
    return ReadValue(r, *out, t);
  } else if constexpr (IsMap<U>::value) {
    const WireDef* def;
    uint64_t count;
    if (!r.ReadMapHeader(t, &def, &count) || !r.Enter()) return false;
    if constexpr (std::is_same_v<typename U::key_type, std::string>) {
      if (!ReadTextKeyedEntries(r, out, def, count)) return false;
    } else {
      for (uint64_t i = 0; i < count; ++i) {
        if (!r.ElementAhead()) return false;
        typename U::key_type key{};
        typename U::mapped_type elem{};
        if (!ReadValue(r, key, def->key) || !ReadValue(r, elem, def->elem)) return false;
        out.insert_or_assign(std::move(key), std::move(elem));  // a repeated key overwrites
      }
    }
    r.Leave();
  } else if constexpr (IsReference<U>::value) {
    using R = typename U::element_type;
    if (out == nullptr) {
      if constexpr (std::is_same_v<U, std::unique_ptr<R>>) {
        out = std::make_unique<R>();
      } else {
        out = std::make_shared<R>();
      }
    }
    return ReadValue(r, *out, t);
  } else {
    return ReadRecord(r, out, t);
  }
  return true;
}

}  // namespace mireval::rpc::internal

#endif  // MIREVAL_PROTOCOL_RPC_ENCODING_VALUE_READER_H_
