/*
 * Converts time limits between duration texts such as "1h30m", the per-operation entries of a
 * ResourceTimeout, and a record of nanosecond counts kept in a meta map. Configured limits are
 * laid over the resource's declared ones, the result is encoded into the meta map, and later
 * decoded from there. Parsing works on unsigned magnitudes, checks the range at each step and
 * applies the sign last. The functions keep no state between calls; apart from their arguments
 * they touch only the log.
 */
#include "framework/timeouts.h"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/log.h"
#include "framework/convert.h"

namespace mireval::framework {
namespace {

// One more than the largest int64_t, so a total of exactly this size is valid only with a minus
// sign. ParseDuration makes that distinction at its end.
constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;        // |INT64_MIN|
constexpr uint64_t kMaxFractionScale = 1000000000000000000;  // 10^18

// Entry must know each of these keys, because the loops over them use its result without a null
// test.
const char* const kTimeoutKeys[] = {"create", "read", "update", "delete", "default"};

// Points into `*t`, so the result is valid only as long as `*t`. Null means an unknown key; an
// entry without a value means a known key with no limit.
std::optional<std::chrono::nanoseconds>* Entry(ResourceTimeout* t, std::string_view key) {
  if (key == "create") return &t->Create;
  if (key == "read") return &t->Read;
  if (key == "update") return &t->Update;
  if (key == "delete") return &t->Delete;
  if (key == "default") return &t->Default;
  return nullptr;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Zero marks an unknown unit, and TakeTerm must test for it before dividing by the result. Units
// are case-sensitive.
uint64_t UnitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") return 1000;
  if (unit == "ms") return 1000000;
  if (unit == "s") return 1000000000;
  if (unit == "m") return 60 * uint64_t{1000000000};
  if (unit == "h") return 3600 * uint64_t{1000000000};
  return 0;
}

Status Invalid(std::string_view text) { return Status::Error("invalid duration " + Quote(text)); }

// The number of one duration term: whole part, and the fraction as
// fraction / scale.
struct TermNumber {
  // "1.25" is held as whole 1, fraction 25 and scale 100, which avoids floating-point rounding.
  uint64_t whole = 0;
  uint64_t fraction = 0;
  uint64_t scale = 1;  // 10^(fraction digits kept), at most 10^18
};

// Takes the number from the front of `s`. False when it has no digit or its
// whole part exceeds kMaxMagnitude.
bool TakeNumber(std::string_view* s, TermNumber* n) {
  if (s->empty() || ((*s)[0] != '.' && !IsDigit((*s)[0]))) return false;
  bool digits = false;
  while (!s->empty() && IsDigit((*s)[0])) {
    // Bounding `whole` before the multiplication keeps the product below 2^64, so the test after
    // it sees a true value. From 922337203685477580, a next digit of 8 gives exactly 2^63 and is
    // accepted; 9 is refused.
    if (n->whole > kMaxMagnitude / 10) return false;
    n->whole = n->whole * 10 + static_cast<uint64_t>((*s)[0] - '0');
    if (n->whole > kMaxMagnitude) return false;
    digits = true;
    s->remove_prefix(1);
  }
  if (!s->empty() && (*s)[0] == '.') {
    s->remove_prefix(1);
    while (!s->empty() && IsDigit((*s)[0])) {
      // Fraction digits beyond the 18th are worth less than a
      // millionth of a nanosecond even in hours; drop them (this also
      // keeps `scale` within 64 bits, however many zeros lead).
      if (n->scale < kMaxFractionScale) {
        n->fraction = n->fraction * 10 + static_cast<uint64_t>((*s)[0] - '0');
        n->scale *= 10;
      }
      // Dropped digits are still consumed. Left in place, they would stand where TakeTerm expects
      // the unit.
      digits = true;
      s->remove_prefix(1);
    }
  }
  // A lone "." gets this far without a digit and is refused, while "1." and ".5" are accepted.
  return digits;
}

// Takes one term ("<number><unit>") from the front of `s`: its length in
// nanoseconds, at most kMaxMagnitude. `text` is the whole duration, for
// the messages.
Result<uint64_t> TakeTerm(std::string_view* s, std::string_view text) {
  TermNumber n;
  if (!TakeNumber(s, &n)) return Invalid(text);
  // The unit runs up to the next digit or dot, which is how "1.5h30m" splits: this call yields
  // 5400000000000 and leaves "30m". A space becomes part of the unit, so "1h 30m" fails with
  // unknown unit "h ".
  size_t len = 0;
  while (len < s->size() && (*s)[len] != '.' && !IsDigit((*s)[len])) ++len;
  if (len == 0) return Status::Error("missing unit in duration " + Quote(text));
  std::string_view unit = s->substr(0, len);
  s->remove_prefix(len);
  uint64_t nanos = UnitNanos(unit);
  if (nanos == 0) {
    return Status::Error("unknown unit " + Quote(unit) + " in duration " + Quote(text));
  }
  // Dividing first avoids a product that wraps. For hours the quotient is 2562047, so "2562048h"
  // is refused here.
  if (n.whole > kMaxMagnitude / nanos) return Invalid(text);
  uint64_t term = n.whole * nanos;
  if (n.fraction > 0) {
    // Exact: fraction * nanos needs up to about 102 bits.
    term += static_cast<uint64_t>(static_cast<unsigned __int128>(n.fraction) * nanos / n.scale);
    // The sum cannot wrap before this test: the whole part is at most 2^63 and the fraction adds
    // less than one unit.
    if (term > kMaxMagnitude) return Invalid(text);
  }
  return term;
}

// The maps of a configured "timeouts" block (a list of maps); nullopt for
// another shape.
std::optional<std::vector<ValueMap>> ConfiguredBlocks(const Value& block) {
  if (block.kind() == ValueKind::kMapList) return block.AsMapList();
  if (block.kind() != ValueKind::kList) return std::nullopt;
  std::vector<ValueMap> blocks;
  bool well_formed = true;
  for (const Value& e : block.AsList()) {
    if (e.kind() == ValueKind::kMap) {
      blocks.push_back(e.AsMap());
    } else if (e.kind() == ValueKind::kStringMap) {
      // String maps are rebuilt as value maps so that StoreConfiguredLimit handles a single shape.
      ValueMap m;
      for (const auto& [k, v] : e.AsStringMap()) m[k] = Value::String(v);
      blocks.push_back(std::move(m));
    } else {
      well_formed = false;
    }
  }
  // One element that is not a map discards the whole block, including the maps before it. An empty
  // list is well formed and gives no maps, so the declared limits stay without a warning.
  if (!well_formed) return std::nullopt;
  return blocks;
}

// Stores one configured limit over the declared one in `timeouts`.
Status StoreConfiguredLimit(const std::string& key, const Value& value, ResourceTimeout* timeouts) {
  std::optional<std::chrono::nanoseconds>* entry = Entry(timeouts, key);
  if (entry == nullptr) {
    return Status::Error("Unsupported Timeout configuration key found (" + key + ")");
  }
  if (!value.is_string()) {
    std::string_view kind = ValueKindName(value.kind());
    return Status::Error("Error parsing Timeout for (" + key + "): expected a duration text, got " +
                         (kind.empty() ? std::string("nil") : std::string(kind)));
  }
  Result<std::chrono::nanoseconds> d = ParseDuration(value.AsString());
  if (!d.ok()) {
    return Status::Error("Error parsing Timeout for (" + key + "): " + d.status().message());
  }
  // A configured limit may only replace one the resource declares. A declared Default does not
  // stand in for the others: with only Default set, configuring "create" fails here.
  if (!entry->has_value()) return Status::Error("Timeout Key (" + key + ") is not supported");
  *entry = *d;
  return Status::Ok();
}

}  // namespace

// Reads an optional sign, then either a bare "0" or a run of terms that are added up: "-1m30s"
// gives 60 s + 30 s, hence -90000000000.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  // Without this test an empty text or a lone sign would skip the loop and read as zero.
  if (s.empty()) return Invalid(text);
  uint64_t total = 0;
  while (!s.empty()) {
    Result<uint64_t> term = TakeTerm(&s, text);
    if (!term.ok()) return term.status();
    // Both are at most kMaxMagnitude (2^63), so their plain sum could wrap.
    if (*term > kMaxMagnitude - total) return Invalid(text);
    total += *term;
  }
  if (negative) {
    // 2^63 does not fit in a positive int64_t, so it cannot be cast and then negated; INT64_MIN is
    // returned directly.
    return std::chrono::nanoseconds(total == kMaxMagnitude ? INT64_MIN
                                                           : -static_cast<int64_t>(total));
  }
  if (total > kMaxMagnitude - 1) return Invalid(text);
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

Result<ResourceTimeout> DecodeConfiguredTimeouts(const Resource& resource,
                                                 const ResourceConfig* config) {
  // Works on a copy, so the shared declaration stays unchanged. A block of the wrong shape only
  // logs a warning, but a bad key or value inside it is an error.
  ResourceTimeout timeouts = resource.Timeouts.value_or(ResourceTimeout{});
  if (config == nullptr || !config->Config) return timeouts;
  auto it = config->Config->find("timeouts");
  if (it == config->Config->end()) return timeouts;
  std::optional<std::vector<ValueMap>> blocks = ConfiguredBlocks(it->second);
  if (!blocks) {
    Log("[WARN] Invalid Timeout structure found, skipping timeouts");
    return timeouts;
  }
  // Maps are applied in list order, so a later one replaces the limits of an earlier one.
  for (const ValueMap& m : *blocks) {
    for (const auto& [key, value] : m) {
      if (Status st = StoreConfiguredLimit(key, value, &timeouts); !st.ok()) return st;
    }
  }
  return timeouts;
}

void EncodeTimeouts(const ResourceTimeout& timeouts, ValueMapField* meta) {
  ResourceTimeout t = timeouts;
  ValueMap record;
  for (const char* key : kTimeoutKeys) {
    std::optional<std::chrono::nanoseconds>* entry = Entry(&t, key);
    // Default fills the gaps: Create of 10 minutes and Default of 20 record 600000000000 for
    // "create" and 1200000000000 for the other four. After decoding, a filled entry looks the same
    // as a declared one.
    if (!entry->has_value() && t.Default) *entry = t.Default;
    if (entry->has_value()) record[key] = Value::Int((*entry)->count(), ValueKind::kInt64);
  }
  // With no limits `*meta` is left as it was, and an absent map stays absent.
  if (record.empty()) return;
  // The map is created only when absent, so other entries already in it are kept.
  if (!*meta) *meta = std::map<std::string, Value>();
  (**meta)[kTimeoutsMetaKey] = Value::Map(std::move(record));
}

bool HasTimeoutsMeta(const ValueMapField& meta) {
  return meta && meta->find(kTimeoutsMetaKey) != meta->end();
}

Result<ResourceTimeout> DecodeTimeoutsMeta(const ValueMapField& meta) {
  ResourceTimeout timeouts;
  if (!HasTimeoutsMeta(meta)) return timeouts;
  const Value& record = meta->at(kTimeoutsMetaKey);
  ValueMap entries;
  if (record.kind() == ValueKind::kMap) {
    entries = record.AsMap();
  } else if (record.kind() == ValueKind::kStringMap) {
    for (const auto& [k, v] : record.AsStringMap()) entries[k] = Value::String(v);
  } else if (!record.is_none()) {
    return Status::Error("the time-limit record is a " + std::string(ValueKindName(record.kind())) +
                         ", not a map");
  }
  // Only the known keys are read; others in the record are ignored, whereas a configured block
  // with an unknown key is refused.
  for (const char* key : kTimeoutKeys) {
    auto it = entries.find(key);
    if (it == entries.end()) continue;
    const Value& v = it->second;
    int64_t nanos = 0;
    if (v.is_signed()) {
      nanos = v.AsInt();
    } else if (v.is_unsigned()) {
      nanos = static_cast<int64_t>(v.AsUint());
    } else if (v.is_float() && std::isfinite(v.AsFloat()) &&
               std::fabs(v.AsFloat()) < 9223372036854775808.0) {
      // The conditions above keep this cast defined, since NaN, infinities and magnitudes from
      // 2^63 up do not fit. The fraction is cut towards zero: 1.9 becomes 1.
      nanos = static_cast<int64_t>(std::trunc(v.AsFloat()));
    } else {
      Log("[WARN] Unknown type in DefaultTimeout: " + LiteralValue(v));
    }
    *Entry(&timeouts, key) = std::chrono::nanoseconds(nanos);
  }
  return timeouts;
}

// For callers that cannot pass on an error: a record that is not a map is logged and read as no
// limits.
ResourceTimeout DecodeTimeoutsMetaLogged(const ValueMapField& meta) {
  Result<ResourceTimeout> t = DecodeTimeoutsMeta(meta);
  if (t.ok()) return *t;
  Log("[ERR] Error decoding ResourceTimeout: " + t.status().message());
  return ResourceTimeout{};
}

}  // namespace mireval::framework
