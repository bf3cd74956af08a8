#ifndef MIREVAL_PROTOCOL_RPC_ENCODING_WIRE_TRAITS_H_
#define MIREVAL_PROTOCOL_RPC_ENCODING_WIRE_TRAITS_H_

// How each C++ type travels: one WireTraits specialisation per kind of C++
// type gives its wire type, whether a record field holding it is left out,
// and how it is written and read:
//
//   template <> struct WireTraits<T> {
//     static const TypeInfo* Type();
//     static bool IsZero(const T& v);
//     static bool Write(internal::ValueWriter& w, const T& v);
//     static bool Read(internal::ValueReader& r, T& out, int64_t t);  // t: the wire type
//   };
//
// Conventions: bool, integers and floating-point numbers of every width,
// std::complex, std::string (text), std::vector<uint8_t> (byte string),
// Value (arbitrary value), std::vector (list), std::map and
// std::optional<std::map> (map; an absent optional is left out), references
// (std::unique_ptr, std::shared_ptr: looked through, absent ones left out)
// and records described with RecordTraits.

#include <algorithm>
#include <array>
#include <complex>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "protocol/rpc/encoding/arbitrary_reader.h"
#include "protocol/rpc/encoding/record_traits.h"
#include "protocol/rpc/encoding/skipping.h"
#include "protocol/rpc/encoding/type_info.h"
#include "protocol/rpc/encoding/value_reader.h"
#include "protocol/rpc/encoding/value_writer.h"
#include "value/value.h"

namespace mireval::rpc {

// Types without a specialisation below have no wire form.
template <typename T>
struct WireTraits {
  static_assert(DescribedRecord<T>, "type has no wire form: describe it with RecordTraits");
};

template <typename T>
const TypeInfo* TypeOf() {
  return WireTraits<std::remove_cvref_t<T>>::Type();
}

namespace internal {

// Whether a record field holding `v` is left out.
template <typename T>
bool IsZero(const T& v) {
  return WireTraits<T>::IsZero(v);
}

template <typename T>
bool WriteValue(ValueWriter& w, const T& v) {
  return WireTraits<T>::Write(w, v);
}

template <typename T>
bool ReadValue(ValueReader& r, T& out, int64_t t) {
  return WireTraits<T>::Read(r, out, t);
}

template <typename T>
struct IsReference : std::false_type {};
template <typename R>
struct IsReference<std::unique_ptr<R>> : std::true_type {};
template <typename R>
struct IsReference<std::shared_ptr<R>> : std::true_type {};

template <typename R>
bool WriteRecord(ValueWriter& w, const R& r) {
  if (!w.EnterRecord()) return false;
  if constexpr (FieldCount<R>() == 0 && HasHiddenFields<R>()) {
    return w.Fail("record type " + std::string(RecordTraits<R>::kName) +
                  " has fields but none that travels");
  }
  int64_t previous = -1;
  bool ok = true;
  ForEachField<R>([&](auto index, const auto& field) {
    const auto& member = r.*(field.member);
    if (!ok || IsZero(member)) return;
    w.PutUint(static_cast<uint64_t>(static_cast<int64_t>(index) - previous));
    previous = static_cast<int64_t>(index);
    ok = WriteValue(w, member);
  });
  w.PutUint(0);
  w.LeaveRecord();
  return ok;
}

// An element of a list or map; references there must be present.
template <typename E>
bool WriteElement(ValueWriter& w, const E& e, const char* where) {
  if constexpr (IsReference<E>::value) {
    if (e == nullptr) return w.Fail(std::string("absent reference as an element of a ") + where);
    return WriteValue(w, *e);
  } else {
    return WriteValue(w, e);
  }
}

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
    } else if (!TryReadPlainTextView(r, &text)) {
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
        if (TryReadPlainText(r, &elem)) continue;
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
  for (int64_t field = -1;;) {
    FieldStep step = NextRecordField(r, count, local->name, &field);
    if (step == FieldStep::kEnd) break;
    if (step == FieldStep::kFailed) return false;
    const RecordPlan::Entry& e = plan->fields[static_cast<size_t>(field)];
    if (e.local < 0) {
      if (!SkipValue(r, e.type)) return false;
      continue;
    }
    if constexpr (FieldCount<R>() > 0) {
      r.set_field(local->fields[static_cast<size_t>(e.local)].name);
      if (!kReaders[static_cast<size_t>(e.local)](r, &out, e.type)) return false;
    }
  }
  r.Leave();
  return true;
}

}  // namespace internal

template <>
struct WireTraits<bool> {
  static const TypeInfo* Type() { return BoolType(); }
  static bool IsZero(bool v) { return !v; }
  static bool Write(internal::ValueWriter& w, bool v) {
    w.PutUint(v ? 1 : 0);
    return true;
  }
  static bool Read(internal::ValueReader& r, bool& out, int64_t) {
    uint64_t v;
    if (!r.ReadUint(&v)) return false;
    out = v != 0;
    return true;
  }
};

template <std::signed_integral T>
struct WireTraits<T> {
  static constexpr int kBits = sizeof(T) * 8;
  static const TypeInfo* Type() { return SignedType(kBits); }
  static bool IsZero(T v) { return v == 0; }
  static bool Write(internal::ValueWriter& w, T v) {
    w.PutInt(v);
    return true;
  }
  static bool Read(internal::ValueReader& r, T& out, int64_t) {
    int64_t v;
    if (!r.ReadSigned(kBits, &v)) return false;
    out = static_cast<T>(v);
    return true;
  }
};

template <std::unsigned_integral T>
requires(!std::same_as<T, bool>) struct WireTraits<T> {
  static constexpr int kBits = sizeof(T) * 8;
  static const TypeInfo* Type() { return UnsignedType(kBits); }
  static bool IsZero(T v) { return v == 0; }
  static bool Write(internal::ValueWriter& w, T v) {
    w.PutUint(v);
    return true;
  }
  static bool Read(internal::ValueReader& r, T& out, int64_t) {
    uint64_t v;
    if (!r.ReadUnsigned(kBits, &v)) return false;
    out = static_cast<T>(v);
    return true;
  }
};

template <std::floating_point T>
struct WireTraits<T> {
  static constexpr int kBits = sizeof(T) == 4 ? 32 : 64;
  static const TypeInfo* Type() { return FloatType(kBits); }
  static bool IsZero(T v) { return v == 0; }
  static bool Write(internal::ValueWriter& w, T v) {
    w.PutFloat(static_cast<double>(v));
    return true;
  }
  static bool Read(internal::ValueReader& r, T& out, int64_t) {
    double v;
    if (!r.ReadFloat(kBits, &v)) return false;
    out = static_cast<T>(v);
    return true;
  }
};

// A complex number travels as its real and imaginary parts.
template <std::floating_point F>
struct WireTraits<std::complex<F>> {
  using C = std::complex<F>;
  static constexpr int kPartBits = sizeof(F) == 4 ? 32 : 64;
  static const TypeInfo* Type() { return ComplexType(2 * kPartBits); }
  static bool IsZero(const C& v) { return v == C{}; }
  static bool Write(internal::ValueWriter& w, const C& v) {
    w.PutFloat(static_cast<double>(v.real()));
    w.PutFloat(static_cast<double>(v.imag()));
    return true;
  }
  static bool Read(internal::ValueReader& r, C& out, int64_t) {
    double re, im;
    if (!r.ReadFloat(kPartBits, &re) || !r.ReadFloat(kPartBits, &im)) return false;
    out = C(static_cast<F>(re), static_cast<F>(im));
    return true;
  }
};

template <>
struct WireTraits<std::string> {
  static const TypeInfo* Type() { return TextType(); }
  static bool IsZero(const std::string& v) { return v.empty(); }
  static bool Write(internal::ValueWriter& w, const std::string& v) {
    w.PutText(v);
    return true;
  }
  static bool Read(internal::ValueReader& r, std::string& out, int64_t) { return r.ReadText(&out); }
};

template <>
struct WireTraits<std::vector<uint8_t>> {
  static const TypeInfo* Type() { return BytesType(); }
  static bool IsZero(const std::vector<uint8_t>& v) { return v.empty(); }
  static bool Write(internal::ValueWriter& w, const std::vector<uint8_t>& v) {
    w.PutUint(v.size());
    w.PutRaw(v.data(), v.size());
    return true;
  }
  static bool Read(internal::ValueReader& r, std::vector<uint8_t>& out, int64_t) {
    return r.ReadBytes(&out);
  }
};

template <>
struct WireTraits<Value> {
  static const TypeInfo* Type() { return ArbitraryType(); }
  static bool IsZero(const Value& v) { return v.is_none(); }
  static bool Write(internal::ValueWriter& w, const Value& v) { return w.PutArbitrary(v); }
  static bool Read(internal::ValueReader& r, Value& out, int64_t) {
    return internal::ReadArbitrary(r, &out);
  }
};

template <typename E, typename A>
struct WireTraits<std::vector<E, A>> {
  using L = std::vector<E, A>;
  static const TypeInfo* Type() {
    static const TypeInfo* const type = ListOf(TypeOf<E>());
    return type;
  }
  static bool IsZero(const L& v) { return v.empty(); }
  static bool Write(internal::ValueWriter& w, const L& v) {
    w.PutUint(v.size());
    for (const auto& e : v) {
      if (!internal::WriteElement(w, e, "list")) return false;
    }
    return true;
  }
  static bool Read(internal::ValueReader& r, L& out, int64_t t) {
    const internal::WireDef* def;
    uint64_t count;
    if (!r.ReadListHeader(t, sizeof(E), &def, &count) || !r.Enter()) return false;
    out.clear();
    out.reserve(std::min<uint64_t>(count, r.remaining()));
    for (uint64_t i = 0; i < count; ++i) {
      if (!r.ElementAhead()) return false;
      if constexpr (std::is_same_v<E, bool>) {
        bool b = false;
        if (!internal::ReadValue(r, b, def->elem)) return false;
        out.push_back(b);
      } else if constexpr (std::is_same_v<E, std::string>) {
        std::string_view text;
        if (!r.ReadTextView(&text)) return false;
        out.emplace_back(text);
      } else {
        out.emplace_back();
        if (!internal::ReadValue(r, out.back(), def->elem)) return false;
      }
    }
    r.Leave();
    return true;
  }
};

template <typename K, typename V, typename C, typename A>
struct WireTraits<std::map<K, V, C, A>> {
  using M = std::map<K, V, C, A>;
  static const TypeInfo* Type() {
    static const TypeInfo* const type = MapOf(TypeOf<K>(), TypeOf<V>());
    return type;
  }
  static bool IsZero(const M&) { return false; }  // plain maps are always written
  static bool Write(internal::ValueWriter& w, const M& v) {
    w.PutUint(v.size());
    for (const auto& [key, elem] : v) {
      if (!internal::WriteValue(w, key) || !internal::WriteElement(w, elem, "map")) return false;
    }
    return true;
  }
  static bool Read(internal::ValueReader& r, M& out, int64_t t) {
    const internal::WireDef* def;
    uint64_t count;
    if (!r.ReadMapHeader(t, &def, &count) || !r.Enter()) return false;
    if constexpr (std::is_same_v<K, std::string>) {
      if (!internal::ReadTextKeyedEntries(r, out, def, count)) return false;
    } else {
      for (uint64_t i = 0; i < count; ++i) {
        if (!r.ElementAhead()) return false;
        K key{};
        V elem{};
        if (!internal::ReadValue(r, key, def->key) || !internal::ReadValue(r, elem, def->elem)) {
          return false;
        }
        out.insert_or_assign(std::move(key), std::move(elem));  // a repeated key overwrites
      }
    }
    r.Leave();
    return true;
  }
};

// A map that may be absent: left out of records when absent.
template <typename K, typename V, typename C, typename A>
struct WireTraits<std::optional<std::map<K, V, C, A>>> {
  using M = std::map<K, V, C, A>;
  using O = std::optional<M>;
  static const TypeInfo* Type() { return TypeOf<M>(); }
  static bool IsZero(const O& v) { return !v.has_value(); }
  static bool Write(internal::ValueWriter& w, const O& v) {
    if (!v.has_value()) {
      w.PutUint(0);  // only reachable at top level: an absent map reads as empty
      return true;
    }
    return internal::WriteValue(w, *v);
  }
  static bool Read(internal::ValueReader& r, O& out, int64_t t) {
    if (!out.has_value()) out.emplace();
    return internal::ReadValue(r, *out, t);
  }
};

// References: the record they point to; absent ones are left out of records.
template <typename P>
requires internal::IsReference<P>::value struct WireTraits<P> {
  using R = typename P::element_type;
  static const TypeInfo* Type() { return TypeOf<R>(); }
  static bool IsZero(const P& v) { return v == nullptr; }
  static bool Write(internal::ValueWriter& w, const P& v) {
    if (v == nullptr) return w.Fail("absent reference");
    return internal::WriteValue(w, *v);
  }
  static bool Read(internal::ValueReader& r, P& out, int64_t t) {
    if (out == nullptr) {
      if constexpr (std::is_same_v<P, std::unique_ptr<R>>) {
        out = std::make_unique<R>();
      } else {
        out = std::make_shared<R>();
      }
    }
    return internal::ReadValue(r, *out, t);
  }
};

template <DescribedRecord R>
struct WireTraits<R> {
  static const TypeInfo* Type() {
    static const TypeInfo* const type = internal::MakeRecordType<R>();
    return type;
  }
  static bool IsZero(const R&) { return false; }  // nested records are always written
  static bool Write(internal::ValueWriter& w, const R& v) { return internal::WriteRecord(w, v); }
  static bool Read(internal::ValueReader& r, R& out, int64_t t) {
    return internal::ReadRecord(r, out, t);
  }
};

}  // namespace mireval::rpc

#endif  // MIREVAL_PROTOCOL_RPC_ENCODING_WIRE_TRAITS_H_
