#include "protocol/rpc/encoding/value_writer.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "protocol/rpc/encoding/wire_traits.h"

namespace mireval::rpc::internal {
namespace {

// Bytes of v without leading zero bytes (v >= 0x80).
size_t ByteCount(uint64_t v) { return (64 - static_cast<size_t>(std::countl_zero(v)) + 7) / 8; }

}  // namespace

ValueWriter::ValueWriter(Conn* out, TypeRegistry* registry) : out_(out), registry_(registry) {}

void ValueWriter::BeginMessage() {
  // A buffer that once held a huge message is not kept.
  if (cap_ >= wire::kMaxMessage) {
    data_.reset();
    cap_ = 0;
  }
  size_ = 0;
  // Leaves a gap in front of the payload, because the length prefix is known only at the end and
  // can then be put there without moving the payload.
  Ensure(wire::kMessageHead);
  size_ = wire::kMessageHead;
  units_.clear();
  record_depth_ = 0;
  error_.clear();
}

Status ValueWriter::FinishMessage() {
  if (failed()) return Status::Error(error_);
  uint64_t n = size_ - wire::kMessageHead;
  if (n >= wire::kMaxMessage) {
    return Status::Error("message too big: " + std::to_string(n) + " bytes, the limit is 2^30");
  }
  size_t start = wire::kMessageHead;
  if (n < 0x80) {
    data_[--start] = static_cast<uint8_t>(n);
  } else {
    size_t k = ByteCount(n);
    for (size_t i = 0; i < k; ++i) data_[--start] = static_cast<uint8_t>(n >> (8 * i));
    data_[--start] = static_cast<uint8_t>(256 - k);
  }
  Status s = out_->Write(data_.get() + start, size_ - start);
  size_ = wire::kMessageHead;
  return s;
}

void ValueWriter::Grow(size_t n) {
  // At least doubling keeps repeated appends cheap. The buffer moves, so positions that must
  // survive a write are kept as offsets, not as pointers.
  size_t cap = std::max<size_t>({cap_ * 2, size_ + n, 256});
  auto data = std::make_unique<uint8_t[]>(cap);
  if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  cap_ = cap;
}

void ValueWriter::PutLongUint(uint64_t v) {
  size_t k = ByteCount(v);
  Ensure(k + 1);
  data_[size_++] = static_cast<uint8_t>(256 - k);
  for (int i = k - 1; i >= 0; --i) data_[size_++] = static_cast<uint8_t>(v >> (8 * i));
}

bool ValueWriter::Fail(std::string message) {
  // Later failures are usually consequences of the first, so only that one is kept. Returning
  // false lets callers fail and return in one statement.
  if (error_.empty()) error_ = std::move(message);
  return false;
}

bool ValueWriter::EnterRecord() {
  if (++record_depth_ > wire::kMaxDepth) return Fail("value nested too deeply to encode");
  return true;
}

int64_t ValueWriter::Number(const TypeInfo* type) {
  if (type->primitive()) return type->fixed_number();
  // The stream's own copy of the numbers avoids taking the registry's lock for each use.
  auto it = numbers_.find(type);
  if (it != numbers_.end()) return it->second;
  int64_t number = registry_->Prepare(type);
  numbers_.emplace(type, number);
  return number;
}

bool ValueWriter::Describe(const TypeInfo* type) {
  if (type->primitive() || described_.count(type) != 0) return !failed();
  // A negative number marks a definition. It may name types that have not been defined yet; their
  // definitions follow in the calls below. The type is marked as described before that recursion,
  // so a type that leads back to itself is not sent twice.
  PutInt(-Number(type));
  PutDefinition(type);
  described_.insert(type);
  if (!EmitUnit()) return false;
  if (type->kind == WireKind::kRecord) {
    for (const FieldInfo& f : type->fields) {
      if (!Describe(f.type)) return false;
    }
    return true;
  }
  if (type->key != nullptr && !Describe(type->key)) return false;
  return Describe(type->elem);
}

// Field deltas below follow the fixed layout of the definition records.
void ValueWriter::PutCommon(const TypeInfo* type) {
  if (!type->wire_name.empty()) {
    PutUint(1);
    PutText(type->wire_name);
    PutUint(1);
  } else {
    // The name is field 0 and the number field 1, so a delta of 2 passes over the missing name.
    PutUint(2);
  }
  PutInt(Number(type));
  PutUint(0);
}

void ValueWriter::PutDefinition(const TypeInfo* type) {
  switch (type->kind) {
    case WireKind::kList:
      // Counting starts at -1, so the index of the chosen alternative is written plus one. The
      // next 1 enters its first field, the common part. The first zero after the contents ends the
      // inner record, and the last one below ends the whole definition.
      PutUint(wire::kDefList + 1);
      PutUint(1);
      PutCommon(type);
      PutUint(1);
      PutInt(Number(type->elem));
      PutUint(0);
      break;
    case WireKind::kMap:
      PutUint(wire::kDefMap + 1);
      PutUint(1);
      PutCommon(type);
      PutUint(1);
      PutInt(Number(type->key));
      PutUint(1);
      PutInt(Number(type->elem));
      PutUint(0);
      break;
    default:  // record
      PutUint(wire::kDefRecord + 1);
      PutUint(1);
      PutCommon(type);
      // An empty field list is left out, like any other field without content.
      if (!type->fields.empty()) {
        PutUint(1);
        PutUint(type->fields.size());
        for (const FieldInfo& f : type->fields) {
          PutUint(1);
          PutText(f.name);
          PutUint(1);
          PutInt(Number(f.type));
          PutUint(0);
        }
      }
      PutUint(0);
      break;
  }
  PutUint(0);
}

// Hands the enclosing buffer on as one unit: the message itself when no
// held value is open, otherwise the innermost open unit, which is closed and
// reopened empty.
bool ValueWriter::EmitUnit() {
  if (failed()) return false;
  if (units_.empty()) {
    Status s = FinishMessage();
    if (!s.ok()) return Fail(s.message());
    return true;
  }
  // The peer reads the closed unit as ending with the definition, then expects a new length for
  // the rest of the held value, which the reopened unit supplies.
  CloseUnit();
  OpenUnit();
  return true;
}

void ValueWriter::OpenUnit() {
  Ensure(1);
  units_.push_back(size_);
  // One byte is reserved for the length, which is enough for contents below 128 bytes.
  data_[size_++] = 0;
}

void ValueWriter::CloseUnit() {
  size_t start = units_.back();
  units_.pop_back();
  uint64_t n = size_ - start - 1;
  if (n < 0x80) {
    data_[start] = static_cast<uint8_t>(n);
    return;
  }
  size_t k = ByteCount(n);
  Ensure(k);
  std::memmove(data_.get() + start + 1 + k, data_.get() + start + 1, n);
  size_ += k;
  data_[start] = static_cast<uint8_t>(256 - k);
  for (size_t i = 0; i < k; ++i) data_[start + k - i] = static_cast<uint8_t>(n >> (8 * i));
}

bool ValueWriter::PutArbitrary(const Value& v) {
  if (v.is_none()) {
    PutUint(0);
    return true;
  }
  const KindSlot& slot = kinds_[static_cast<size_t>(v.kind())];
  if (!slot.ready) return PutArbitrarySlow(v);
  if (failed()) return false;
  // Every open unit is one level of nesting, so the stack's size serves as the depth.
  if (units_.size() >= static_cast<size_t>(wire::kMaxDepth)) {
    return Fail("value nested too deeply to encode");
  }
  // The head holds the kind's name and type number as already encoded, so a repeated kind costs
  // one copy.
  PutRaw(reinterpret_cast<const uint8_t*>(slot.head.data()), slot.head.size());
  if (v.kind() != ValueKind::kString && v.kind() != ValueKind::kBytes) {
    OpenUnit();
    PutUint(0);
    if (!PutHeld(v)) return false;
    CloseUnit();
    return true;
  }
  // A text's unit length is known up front: the unit is written straight.
  const std::string& text = v.AsString();
  const uint64_t size = text.size();
  // The unit holds a zero byte, the text's length and the text. For 5 characters that is 1 + 1 + 5
  // = 7; for 200 it is 1 + 2 + 200 = 203.
  const uint64_t size_bytes = size < 0x80 ? 1 : 1 + ByteCount(size);
  PutUint(1 + size_bytes + size);
  PutUint(0);
  PutText(text);
  return true;
}

// The first value of its kind on this stream: describes the kind's type and
// fills its slot.
bool ValueWriter::PutArbitrarySlow(const Value& v) {
  if (units_.size() >= static_cast<size_t>(wire::kMaxDepth)) {
    return Fail("value nested too deeply to encode");
  }
  std::string_view name = ValueKindName(v.kind());
  if (name.empty()) return Fail("arbitrary value of an unregistered kind");
  KindSlot& slot = kinds_[static_cast<size_t>(v.kind())];
  size_t start = size_;
  PutText(name);
  // The name must be saved before Describe, which may send the buffer and start it over. For the
  // same reason start is taken again afterwards for the type number.
  slot.head.assign(reinterpret_cast<const char*>(data_.get() + start), size_ - start);
  const TypeInfo* type = KindType(v.kind());
  if (!Describe(type)) return false;  // may hand the bytes so far on as a unit
  start = size_;
  PutInt(Number(type));
  slot.head.append(reinterpret_cast<const char*>(data_.get() + start), size_ - start);
  // Set before the held value is written, so a nested value of the same kind already takes the
  // short path.
  slot.ready = true;
  OpenUnit();
  PutUint(0);
  if (!PutHeld(v)) return false;
  CloseUnit();
  return true;
}

// Every held form travels as its C++ type does: a narrow kind's numbers are
// held widened and written so, and a byte string as a text.
bool ValueWriter::PutHeld(const Value& v) {
  return std::visit(
      [this](const auto& held) {
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::monostate>) {
          return Fail("arbitrary value of an unregistered kind");
        } else {
          return WriteValue(*this, held);
        }
      },
      v.storage());
}

}  // namespace mireval::rpc::internal
