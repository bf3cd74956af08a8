#include "protocol/rpc/encoding/value_reader.h"

#include <cctype>
#include <cfloat>
#include <cmath>

namespace mireval::rpc::internal {
namespace {

constexpr size_t kLargeStart = 1 << 20;             // first reservation for a long message
constexpr size_t kKeepLarge = 4 << 20;              // larger message buffers are released
constexpr std::string_view kStringName = "string";  // the registered name of texts

const char* FixedName(int64_t t) {
  switch (t) {
    case wire::kBool:
      return "bool";
    case wire::kInt:
      return "int";
    case wire::kUint:
      return "uint";
    case wire::kFloat:
      return "float";
    case wire::kBytes:
      return "[]byte";
    case wire::kText:
      return "string";
    case wire::kComplex:
      return "complex";
    case wire::kArbitrary:
      return "interface";
    default:
      return nullptr;
  }
}

}  // namespace

ValueReader::ValueReader(Conn* in)
    : in_(in), buffer_(std::make_unique<uint8_t[]>(wire::kReadBufferSize)) {}

void ValueReader::BeginDecode() {
  p_ = end_;
  if (large_cap_ > kKeepLarge) {
    large_.reset();
    large_cap_ = 0;
  }
  depth_ = 0;
  field_ = {};
  failed_ = false;
  status_ = Status::Ok();
}

Status ValueReader::TakeStatus() {
  Status s = std::move(status_);
  status_ = Status::Ok();
  return s;
}

bool ValueReader::Fail(std::string message) {
  if (!failed_) {
    failed_ = true;
    status_ = Status::Error(std::move(message));
  }
  return false;
}

bool ValueReader::ReadLongUint(uint64_t* v) {
  if (p_ >= end_) return Fail("unsigned integer cut short by the end of the message");
  uint8_t b = *p_++;
  if (b < 0x80) {
    *v = b;
    return true;
  }
  size_t n = 256 - b;
  if (n > 8) return Fail("invalid unsigned integer: more than eight value bytes");
  if (remaining() < n) return Fail("unsigned integer cut short by the end of the message");
  uint64_t x = 0;
  for (size_t i = 0; i < n; ++i) x = (x << 8) | *p_++;
  *v = x;
  return true;
}

bool ValueReader::RangeError(const std::string& value, const char* type) {
  std::string msg = "integer " + value + " out of range for " + type;
  if (!field_.empty()) msg = "field " + std::string(field_) + ": " + msg;
  return Fail(std::move(msg));
}

bool ValueReader::ReadSigned(int bits, int64_t* v) {
  if (!ReadInt(v)) return false;
  if (bits < 64) {
    int64_t limit = int64_t{1} << (bits - 1);
    if (*v < -limit || *v >= limit) {
      return RangeError(std::to_string(*v), SignedType(bits)->name.c_str());
    }
  }
  return true;
}

bool ValueReader::ReadUnsigned(int bits, uint64_t* v) {
  if (!ReadUint(v)) return false;
  if (bits < 64 && (*v >> bits) != 0) {
    return RangeError(std::to_string(*v), UnsignedType(bits)->name.c_str());
  }
  return true;
}

bool ValueReader::ReadFloat(int bits, double* v) {
  uint64_t u;
  if (!ReadUint(&u)) return false;
  *v = std::bit_cast<double>(__builtin_bswap64(u));
  if (bits == 32 && std::isfinite(*v) && std::fabs(*v) > FLT_MAX) {
    std::string msg = "floating-point number " + std::to_string(*v) + " out of range for float32";
    if (!field_.empty()) msg = "field " + std::string(field_) + ": " + msg;
    return Fail(std::move(msg));
  }
  return true;
}

bool ValueReader::TextTooLong(uint64_t n) {
  return Fail("text of " + std::to_string(n) + " bytes is longer than the rest of the message");
}

bool ValueReader::ReadBytes(std::vector<uint8_t>* out) {
  uint64_t n;
  if (!ReadUint(&n)) return false;
  if (n > remaining()) {
    return Fail("byte string of " + std::to_string(n) +
                " bytes is longer than the rest of the message");
  }
  out->assign(p_, p_ + n);
  p_ += n;
  return true;
}

bool ValueReader::ReadListHeader(int64_t t, size_t elem_size, const WireDef** def,
                                 uint64_t* count) {
  *def = Def(t);
  if (*def == nullptr || (*def)->kind != WireDef::Kind::kList)
    return Mismatch(ListOf(TextType()), t);
  if (!ReadUint(count)) return false;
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

bool ValueReader::ReadLongSingleStart() {
  uint64_t field;
  if (!ReadUint(&field)) return false;
  if (field != 0) {
    return Fail("single value with field number " + std::to_string(field) + " instead of 0");
  }
  return true;
}

// ---------------------------------------------------------------- messages

int ValueReader::ReadStreamByte(uint8_t* b) {
  if (buffer_pos_ == buffer_end_) {
    buffer_pos_ = buffer_end_ = 0;
    Result<size_t> got = in_->Read(buffer_.get(), wire::kReadBufferSize);
    if (!got.ok()) {
      if (got.status().end_of_stream()) return 0;
      Fail(got.status().message());
      return -1;
    }
    if (*got == 0) return 0;
    buffer_end_ = *got;
  }
  *b = buffer_[buffer_pos_++];
  return 1;
}

bool ValueReader::ReadFully(uint8_t* dst, size_t n) {
  while (n > 0) {
    Result<size_t> got = in_->Read(dst, n);
    if (!got.ok() && !got.status().end_of_stream()) return Fail(got.status().message());
    if (!got.ok() || *got == 0) return Fail("unexpected EOF");
    dst += *got;
    n -= *got;
  }
  return true;
}

bool ValueReader::NextMessage(bool mid_value) {
  uint8_t b;
  int got = ReadStreamByte(&b);
  if (got < 0) return false;
  if (got == 0) {
    if (mid_value) return Fail("unexpected EOF");
    failed_ = true;
    status_ = Status::EndOfStream();
    return false;
  }
  uint64_t n = b;
  if (b >= 0x80) {
    size_t k = 256 - b;
    if (k > 8) return Fail("invalid message length: more than eight value bytes");
    n = 0;
    for (size_t i = 0; i < k; ++i) {
      got = ReadStreamByte(&b);
      if (got < 0) return false;
      if (got == 0) return Fail("unexpected EOF");
      n = (n << 8) | b;
    }
  }
  if (n >= wire::kMaxMessage) {
    return Fail("message too big: " + std::to_string(n) + " bytes, the limit is 2^30");
  }
  return LoadContent(n);
}

// Makes the next n bytes of the stream the current message, in one
// contiguous piece: in the read-ahead buffer when they fit, else in large_,
// grown only as bytes actually arrive.
bool ValueReader::LoadContent(uint64_t n) {
  size_t avail = buffer_end_ - buffer_pos_;
  if (avail >= n) {
    p_ = buffer_.get() + buffer_pos_;
    end_ = p_ + n;
    buffer_pos_ += n;
    return true;
  }
  if (n <= wire::kReadBufferSize) {
    std::memmove(buffer_.get(), buffer_.get() + buffer_pos_, avail);
    buffer_pos_ = 0;
    buffer_end_ = avail;
    while (buffer_end_ < n) {
      Result<size_t> got =
          in_->Read(buffer_.get() + buffer_end_, wire::kReadBufferSize - buffer_end_);
      if (!got.ok() && !got.status().end_of_stream()) return Fail(got.status().message());
      if (!got.ok() || *got == 0) return Fail("unexpected EOF");
      buffer_end_ += *got;
    }
    p_ = buffer_.get();
    end_ = p_ + n;
    buffer_pos_ = n;
    return true;
  }
  // Memory grows with the bytes that actually arrive, from a bounded start,
  // so a hostile length costs nothing until its bytes are sent.
  size_t have = avail;
  ReserveLarge(std::min<uint64_t>(n, kLargeStart), 0);
  std::memcpy(large_.get(), buffer_.get() + buffer_pos_, have);
  buffer_pos_ = buffer_end_ = 0;
  while (have < n) {
    if (have == large_cap_) ReserveLarge(std::min<uint64_t>(n, 2 * large_cap_), have);
    size_t want = std::min<size_t>(n, large_cap_) - have;
    if (!ReadFully(large_.get() + have, want)) return false;
    have += want;
  }
  p_ = large_.get();
  end_ = p_ + n;
  return true;
}

void ValueReader::ReserveLarge(size_t cap, size_t keep) {
  if (cap <= large_cap_) return;
  auto bigger = std::unique_ptr<uint8_t[]>(new uint8_t[cap]);
  if (keep != 0) std::memcpy(bigger.get(), large_.get(), keep);
  large_ = std::move(bigger);
  large_cap_ = cap;
}

// ------------------------------------------------------------- definitions

bool ValueReader::ReadTypeSequence(bool in_arbitrary, int64_t* t) {
  for (;;) {
    if (p_ == end_) {
      if (!NextMessage(in_arbitrary)) return false;
      continue;
    }
    int64_t n;
    if (!ReadInt(&n)) return false;
    if (n >= 0) {
      *t = n;
      return true;
    }
    if (n == INT64_MIN) return Fail("invalid type number");
    if (!ReadDefinition(-n)) return false;
    if (p_ != end_) {
      if (!in_arbitrary) return Fail("extra data after a type definition");
      uint64_t unit;
      if (!ReadUint(&unit)) return false;
    }
  }
}

bool ValueReader::ReadCommon(WireDef* def) {
  int64_t field = -1;
  while (HasBytes()) {
    uint64_t delta;
    if (!ReadUint(&delta)) return false;
    if (delta == 0) return true;
    if (delta > 2) return Fail("invalid type definition: bad field in common part");
    field += static_cast<int64_t>(delta);
    if (field == 0) {
      if (!ReadText(&def->name)) return false;
    } else if (field == 1) {
      int64_t id;
      if (!ReadInt(&id)) return false;
    } else {
      return Fail("invalid type definition: bad field in common part");
    }
  }
  return Fail("type definition cut short by the end of the message");
}

bool ValueReader::ReadFieldEntries(WireDef* def) {
  uint64_t count;
  if (!ReadUint(&count)) return false;
  if (count > remaining()) return Fail("type definition cut short by the end of the message");
  def->fields.resize(count);
  for (WireDef::Field& f : def->fields) {
    int64_t field = -1;
    for (;;) {
      uint64_t delta;
      if (!ReadUint(&delta)) return false;
      if (delta == 0) break;
      if (delta > 2) return Fail("invalid type definition: bad field entry");
      field += static_cast<int64_t>(delta);
      if (field == 0 && delta == 1) {
        if (!ReadText(&f.name)) return false;
      } else if (field == 1) {
        if (!ReadInt(&f.type)) return false;
      } else {
        return Fail("invalid type definition: bad field entry");
      }
    }
  }
  return true;
}

bool ValueReader::ReadDefinition(int64_t number) {
  if (number < wire::kFirstDefined || defs_.count(number) != 0) {
    return Fail("duplicate type: a definition for type number " + std::to_string(number));
  }
  WireDef def;
  int members = 0;
  int64_t member = -1;
  for (;;) {
    uint64_t delta;
    if (!ReadUint(&delta)) return false;
    if (delta == 0) break;
    if (delta > static_cast<uint64_t>(wire::kDefSelfLast - member)) {
      return Fail("invalid type definition: unknown member");
    }
    member += static_cast<int64_t>(delta);
    ++members;
    // The members' own fields: 0 common part, then the kind's numbers.
    int64_t field = -1;
    for (;;) {
      uint64_t d;
      if (!ReadUint(&d)) return false;
      if (d == 0) break;
      if (d > 3) return Fail("invalid type definition: unknown field");
      field += static_cast<int64_t>(d);
      bool ok = true;
      if (field == 0 && d == 1) {
        ok = ReadCommon(&def);
      } else if (member == wire::kDefRecord && field == 1) {
        ok = ReadFieldEntries(&def);
      } else if ((member == wire::kDefArray || member == wire::kDefList) && field == 1) {
        ok = ReadInt(&def.elem);
      } else if (member == wire::kDefArray && field == 2) {
        ok = ReadInt(&def.length);
      } else if (member == wire::kDefMap && field == 1) {
        ok = ReadInt(&def.key);
      } else if (member == wire::kDefMap && field == 2) {
        ok = ReadInt(&def.elem);
      } else {
        return Fail("invalid type definition: unknown field");
      }
      if (!ok) return false;
    }
    switch (member) {
      case wire::kDefArray:
        def.kind = WireDef::Kind::kArray;
        break;
      case wire::kDefList:
        def.kind = WireDef::Kind::kList;
        break;
      case wire::kDefRecord:
        def.kind = WireDef::Kind::kRecord;
        break;
      case wire::kDefMap:
        def.kind = WireDef::Kind::kMap;
        break;
      default:
        def.kind = WireDef::Kind::kSelf;
        break;
    }
  }
  if (members != 1) {
    return Fail("invalid type definition for type number " + std::to_string(number) +
                ": it must have exactly one member");
  }
  const WireDef* added = &defs_.emplace(number, std::move(def)).first->second;
  if (number < wire::kFirstDefined + kIndexedDefs) {
    const size_t i = static_cast<size_t>(number - wire::kFirstDefined);
    if (def_index_.size() <= i) def_index_.resize(i + 1, nullptr);
    def_index_[i] = added;
  }
  return true;
}

const WireDef* ValueReader::FindDef(int64_t t) const {
  auto it = defs_.find(t);
  return it == defs_.end() ? nullptr : &it->second;
}

// ------------------------------------------------------------------- plans

std::string ValueReader::RemoteName(int64_t t) const {
  if (const char* fixed = FixedName(t)) return fixed;
  const WireDef* def = Def(t);
  if (def == nullptr) return "type " + std::to_string(t);
  if (!def->name.empty()) return def->name;
  switch (def->kind) {
    case WireDef::Kind::kArray:
      return "array of " + RemoteName(def->elem == t ? 0 : def->elem);
    case WireDef::Kind::kList:
      return "list of " + RemoteName(def->elem == t ? 0 : def->elem);
    case WireDef::Kind::kMap:
      return "map of type " + std::to_string(def->key) + " to type " + std::to_string(def->elem);
    default:
      return "type " + std::to_string(t);
  }
}

bool ValueReader::Mismatch(const TypeInfo* local, int64_t t) {
  if (FixedName(t) == nullptr && Def(t) == nullptr) {
    return Fail("type number " + std::to_string(t) + " has no definition");
  }
  return Fail("type mismatch: local type " + local->name + ", remote type " + RemoteName(t));
}

bool ValueReader::Compatible(const TypeInfo* local, int64_t t) {
  if (local->primitive()) return local->fixed_number() == t || Mismatch(local, t);
  PlanKey key{local, t};
  if (local->kind == WireKind::kRecord) return PlanFor(local, t) != nullptr;
  if (compatible_.count(key) != 0) return true;
  const WireDef* def = Def(t);
  if (def == nullptr) return Mismatch(local, t);
  bool ok;
  if (local->kind == WireKind::kList) {
    ok =
        def->kind == WireDef::Kind::kList ? Compatible(local->elem, def->elem) : Mismatch(local, t);
  } else {
    ok = def->kind == WireDef::Kind::kMap
             ? Compatible(local->key, def->key) && Compatible(local->elem, def->elem)
             : Mismatch(local, t);
  }
  if (ok) compatible_.insert(key);
  return ok;
}

const RecordPlan* ValueReader::FindPlan(const TypeInfo* local, int64_t t) {
  PlanKey key{local, t};
  auto it = plans_.find(key);
  if (it != plans_.end()) return &it->second;  // built, or being built (recursive types)
  const WireDef* def = Def(t);
  if (def == nullptr || def->kind != WireDef::Kind::kRecord) {
    Mismatch(local, t);
    return nullptr;
  }
  RecordPlan& plan = plans_[key];
  if (!BuildPlan(local, *def, &plan)) {
    plans_.erase(key);
    return nullptr;
  }
  // Only now, once finished: a plan that fails is erased, and one that is
  // still being built (a type that contains itself) may yet fail.
  plan_cache_[PlanSlotIndex(local, t)] = PlanSlot{local, t, &plan};
  return &plan;
}

bool ValueReader::BuildPlan(const TypeInfo* local, const WireDef& def, RecordPlan* plan) {
  plan->fields.resize(def.fields.size());
  size_t matched = 0;
  for (size_t i = 0; i < def.fields.size(); ++i) {
    const WireDef::Field& wf = def.fields[i];
    if (wf.name.empty()) {
      return Fail("field entry with an empty name in remote type " + def.name);
    }
    plan->fields[i].type = wf.type;
    if (!std::isupper(static_cast<unsigned char>(wf.name[0]))) continue;
    for (size_t j = 0; j < local->fields.size(); ++j) {
      if (local->fields[j].name != wf.name) continue;
      if (!Compatible(local->fields[j].type, wf.type)) {
        status_ =
            Status::Error("field " + wf.name + " of " + local->name + ": " + status_.message());
        return false;
      }
      plan->fields[i].local = static_cast<int32_t>(j);
      ++matched;
      break;
    }
  }
  if (!local->fields.empty() && !def.fields.empty() && matched == 0) {
    return Fail("no fields matched: local type " + local->name + ", remote type " + def.name);
  }
  return true;
}

// ----------------------------------------------------------------- skipping

bool ValueReader::SkipTop(int64_t t) {
  const WireDef* def = Def(t);
  if (def != nullptr && def->kind == WireDef::Kind::kRecord) return SkipRecord(*def);
  return ReadSingleStart() && Skip(t);
}

bool ValueReader::Skip(int64_t t) {
  uint64_t v;
  switch (t) {
    case wire::kBool:
    case wire::kInt:
    case wire::kUint:
    case wire::kFloat:
      return ReadUint(&v);
    case wire::kComplex:
      return ReadUint(&v) && ReadUint(&v);
    case wire::kBytes:
    case wire::kText:
      if (!ReadUint(&v)) return false;
      if (v > remaining()) return Fail("text or byte string longer than the rest of the message");
      p_ += v;
      return true;
    case wire::kArbitrary:
      return SkipArbitrary();
    default:
      break;
  }
  const WireDef* def = Def(t);
  if (def == nullptr) return Fail("type number " + std::to_string(t) + " has no definition");
  if (!Enter()) return false;
  bool ok = true;
  switch (def->kind) {
    case WireDef::Kind::kRecord:
      ok = SkipRecord(*def);
      break;
    case WireDef::Kind::kSelf:
      ok = Skip(wire::kBytes);
      break;
    case WireDef::Kind::kArray:
    case WireDef::Kind::kList:
    case WireDef::Kind::kMap: {
      if (!ReadUint(&v)) return false;
      if (def->kind == WireDef::Kind::kArray && v != static_cast<uint64_t>(def->length)) {
        return Fail("array of " + std::to_string(v) + " elements where its length is " +
                    std::to_string(def->length));
      }
      for (uint64_t i = 0; ok && i < v; ++i) {
        ok = ElementAhead() && (def->kind != WireDef::Kind::kMap || Skip(def->key)) &&
             Skip(def->elem);
      }
      break;
    }
  }
  if (ok) Leave();
  return ok;
}

bool ValueReader::SkipRecord(const WireDef& def) {
  const int64_t count = static_cast<int64_t>(def.fields.size());
  int64_t field = -1;
  while (HasBytes()) {
    uint64_t delta;
    if (!ReadUint(&delta)) return false;
    if (delta == 0) break;
    if (delta > static_cast<uint64_t>(count - 1 - field)) {
      return Fail("field number out of bounds for " + def.name + " (" + std::to_string(count) +
                  " fields)");
    }
    field += static_cast<int64_t>(delta);
    if (!Skip(def.fields[field].type)) return false;
  }
  return true;
}

// An arbitrary value is skipped by its structure (like decoding it), so a
// held value split by definitions of nested values is crossed correctly.
bool ValueReader::SkipArbitrary() {
  uint64_t n;
  if (!ReadUint(&n)) return false;
  if (n > wire::kMaxNameLengthField || n > remaining()) {
    return Fail("arbitrary value name longer than the rest of the message");
  }
  if (n == 0) return true;
  p_ += n;
  if (!Enter()) return false;
  int64_t t;
  uint64_t unit;
  if (!ReadTypeSequence(true, &t) || !ReadUint(&unit)) return false;
  const WireDef* def = Def(t);
  bool ok;
  if (def != nullptr && def->kind == WireDef::Kind::kSelf) {
    if (unit > remaining()) return Fail("arbitrary value longer than the rest of the message");
    p_ += unit;
    ok = true;
  } else {
    ok = SkipTop(t);
  }
  if (ok) Leave();
  return ok;
}

// --------------------------------------------------------- arbitrary values

bool ValueReader::ReadArbitrary(Value* out) {
  if (TryReadPlainText(out)) return true;
  uint64_t n;
  if (!ReadUint(&n)) return false;
  if (n > wire::kMaxNameLengthField || n > remaining()) {
    return Fail("arbitrary value name longer than the rest of the message");
  }
  if (n == 0) {
    *out = Value();
    return true;
  }
  if (n > wire::kMaxNameLength) {
    return Fail("arbitrary value name of " + std::to_string(n) + " bytes is too long");
  }
  std::string_view name(reinterpret_cast<const char*>(p_), n);
  p_ += n;
  // The common case, a text with no definitions in front: read directly
  // into the value.
  if (name == kStringName && p_ < end_ && *p_ == 2 * wire::kText) {
    ++p_;
    uint64_t unit;
    std::string_view text;
    if (!ReadUint(&unit) || !ReadSingleStart() || !ReadTextView(&text)) return false;
    out->SetString(text);
    return true;
  }
  ValueKind kind = KindByName(name);
  if (kind == ValueKind::kNone) {
    return Fail("arbitrary value of unregistered kind \"" + std::string(name) + "\"");
  }
  if (!Enter()) return false;
  int64_t t;
  uint64_t unit;
  if (!ReadTypeSequence(true, &t) || !ReadUint(&unit) || !ReadHeld(kind, t, out)) return false;
  Leave();
  return true;
}

namespace {

template <typename E, typename ReadOne>
bool ReadList(ValueReader& r, int64_t t, std::vector<E>* out, ReadOne read_one) {
  const WireDef* def;
  uint64_t count;
  if (!r.ReadListHeader(t, sizeof(E), &def, &count)) return false;
  out->reserve(std::min<uint64_t>(count, r.remaining()));
  for (uint64_t i = 0; i < count; ++i) {
    E e{};
    if (!r.ElementAhead() || !read_one(&e)) return false;
    out->push_back(std::move(e));
  }
  return true;
}

}  // namespace

bool ValueReader::ReadHeld(ValueKind kind, int64_t t, Value* out) {
  const TypeInfo* type = KindType(kind);
  if (!Compatible(type, t) || !ReadSingleStart()) return false;
  const int bits = type->elem != nullptr ? type->elem->bits : type->bits;
  switch (kind) {
    case ValueKind::kInt:
    case ValueKind::kInt8:
    case ValueKind::kInt16:
    case ValueKind::kInt32:
    case ValueKind::kInt64: {
      int64_t v;
      if (!ReadSigned(bits, &v)) return false;
      *out = Value::Int(v, kind);
      return true;
    }
    case ValueKind::kUint:
    case ValueKind::kUint8:
    case ValueKind::kUint16:
    case ValueKind::kUint32:
    case ValueKind::kUint64:
    case ValueKind::kUintptr: {
      uint64_t v;
      if (!ReadUnsigned(bits, &v)) return false;
      *out = Value::Uint(v, kind);
      return true;
    }
    case ValueKind::kFloat32:
    case ValueKind::kFloat64: {
      double v;
      if (!ReadFloat(bits, &v)) return false;
      *out = Value::Float(v, kind);
      return true;
    }
    case ValueKind::kComplex64:
    case ValueKind::kComplex128: {
      double re, im;
      if (!ReadFloat(bits, &re) || !ReadFloat(bits, &im)) return false;
      *out = Value::MakeComplex(Complex(re, im), kind);
      return true;
    }
    case ValueKind::kBool: {
      uint64_t v;
      if (!ReadUint(&v)) return false;
      *out = Value::Bool(v != 0);
      return true;
    }
    case ValueKind::kString:
    case ValueKind::kBytes: {
      std::string s;
      if (!ReadText(&s)) return false;
      *out = kind == ValueKind::kString ? Value::String(std::move(s)) : Value::Bytes(std::move(s));
      return true;
    }
    case ValueKind::kIntList:
    case ValueKind::kInt8List:
    case ValueKind::kInt16List:
    case ValueKind::kInt32List:
    case ValueKind::kInt64List: {
      std::vector<int64_t> v;
      if (!ReadList(*this, t, &v, [&](int64_t* e) { return ReadSigned(bits, e); })) return false;
      *out = Value::IntList(std::move(v), kind);
      return true;
    }
    case ValueKind::kUintList:
    case ValueKind::kUint16List:
    case ValueKind::kUint32List:
    case ValueKind::kUint64List:
    case ValueKind::kUintptrList: {
      std::vector<uint64_t> v;
      if (!ReadList(*this, t, &v, [&](uint64_t* e) { return ReadUnsigned(bits, e); })) {
        return false;
      }
      *out = Value::UintList(std::move(v), kind);
      return true;
    }
    case ValueKind::kFloat32List:
    case ValueKind::kFloat64List: {
      std::vector<double> v;
      if (!ReadList(*this, t, &v, [&](double* e) { return ReadFloat(bits, e); })) return false;
      *out = Value::FloatList(std::move(v), kind);
      return true;
    }
    case ValueKind::kComplex64List:
    case ValueKind::kComplex128List: {
      std::vector<Complex> v;
      auto one = [&](Complex* e) {
        double re, im;
        if (!ReadFloat(bits, &re) || !ReadFloat(bits, &im)) return false;
        *e = Complex(re, im);
        return true;
      };
      if (!ReadList(*this, t, &v, one)) return false;
      *out = Value::ComplexList(std::move(v), kind);
      return true;
    }
    case ValueKind::kBoolList: {
      std::vector<bool> v;
      std::vector<uint8_t> bytes;
      auto one = [&](uint8_t* e) {
        uint64_t b;
        if (!ReadUint(&b)) return false;
        *e = b != 0;
        return true;
      };
      if (!ReadList(*this, t, &bytes, one)) return false;
      v.assign(bytes.begin(), bytes.end());
      *out = Value::BoolList(std::move(v));
      return true;
    }
    case ValueKind::kStringList: {
      std::vector<std::string> v;
      if (!ReadValue(*this, v, t)) return false;
      *out = Value::StringList(std::move(v));
      return true;
    }
    case ValueKind::kList: {
      ValueList v;
      if (!ReadValue(*this, v, t)) return false;
      *out = Value::List(std::move(v));
      return true;
    }
    case ValueKind::kMapList: {
      MapList v;
      if (!ReadValue(*this, v, t)) return false;
      *out = Value::Maps(std::move(v));
      return true;
    }
    case ValueKind::kMap: {
      ValueMap v;
      if (!ReadValue(*this, v, t)) return false;
      *out = Value::Map(std::move(v));
      return true;
    }
    case ValueKind::kStringMap: {
      StringMap v;
      if (!ReadValue(*this, v, t)) return false;
      *out = Value::Strings(std::move(v));
      return true;
    }
    case ValueKind::kNone:
      break;
  }
  return Fail("arbitrary value of unregistered kind");
}

}  // namespace mireval::rpc::internal
