#ifndef MIREVAL_TESTS_PROTOCOL_RPC_ENCODING_TEST_UTIL_H_
#define MIREVAL_TESTS_PROTOCOL_RPC_ENCODING_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/rpc/encoding/decoder.h"
#include "protocol/rpc/encoding/encoder.h"
#include "support/memory_conn.h"
#include "support/status_matchers.h"

namespace mireval::rpc::testing {

using support::MemoryConn;
using Bytes = std::vector<uint8_t>;

// Builds byte sequences: numbers are bytes, strings are their bytes.
class B {
 public:
  B() = default;
  B(std::initializer_list<int> bytes) { Add(bytes); }
  B& Add(std::initializer_list<int> bytes) {
    for (int b : bytes) bytes_.push_back(static_cast<uint8_t>(b));
    return *this;
  }
  B& Text(std::string_view s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  // A length-prefixed text (length below 128).
  B& Str(std::string_view s) {
    bytes_.push_back(static_cast<uint8_t>(s.size()));
    return Text(s);
  }
  B& Append(const Bytes& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  // The bytes so far as one message (length below 128).
  Bytes Message() const {
    Bytes m(bytes_.size() + 1);
    m[0] = static_cast<uint8_t>(bytes_.size());
    std::copy(bytes_.begin(), bytes_.end(), m.begin() + 1);
    return m;
  }
  const Bytes& bytes() const { return bytes_; }
  operator Bytes() const { return bytes_; }  // NOLINT

 private:
  Bytes bytes_;
};

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::string Hex(const Bytes& b) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t c : b) {
    if (!s.empty()) s += ' ';
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

// Splits a written stream into its messages (contents without lengths).
inline std::vector<Bytes> Messages(const Bytes& stream) {
  std::vector<Bytes> out;
  size_t i = 0;
  while (i < stream.size()) {
    uint64_t n = stream[i++];
    if (n >= 0x80) {
      size_t k = 256 - n;
      n = 0;
      for (size_t j = 0; j < k; ++j) n = (n << 8) | stream[i++];
    }
    out.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(i),
                     stream.begin() + static_cast<std::ptrdiff_t>(i + n));
    i += n;
  }
  return out;
}

// Unsigned and signed integers as the wire writes them.
inline Bytes U(uint64_t v) {
  if (v < 0x80) return {static_cast<uint8_t>(v)};
  Bytes digits;
  for (; v != 0; v >>= 8) digits.insert(digits.begin(), static_cast<uint8_t>(v));
  digits.insert(digits.begin(), static_cast<uint8_t>(256 - digits.size()));
  return digits;
}
inline Bytes I(int64_t v) {
  return U(v < 0 ? (~static_cast<uint64_t>(v) << 1) | 1 : static_cast<uint64_t>(v) << 1);
}
inline Bytes Str(std::string_view s) {
  Bytes b = U(s.size());
  b.insert(b.end(), s.begin(), s.end());
  return b;
}
// Frames a content as one message.
inline Bytes Msg(const Bytes& content) { return Concat({U(content.size()), content}); }

// A host-side record definition of `number` with (name, type) entries.
inline Bytes RecordDef(int64_t number, std::string_view name,
                       std::vector<std::pair<std::string, int64_t>> fields) {
  Bytes b = Concat({I(-number), {0x03, 0x01, 0x01}, Str(name), {0x01}, I(number), {0x00}});
  if (!fields.empty()) {
    b = Concat({b, {0x01}, U(fields.size())});
    for (const auto& [f, t] : fields) b = Concat({b, {0x01}, Str(f), {0x01}, I(t), {0x00}});
  }
  return Msg(Concat({b, {0x00, 0x00}}));
}
// Host-side list and map definitions (common part without a name).
inline Bytes ListDef(int64_t number, int64_t elem) {
  return Msg(
      Concat({I(-number), {0x02, 0x01, 0x02}, I(number), {0x00, 0x01}, I(elem), {0x00, 0x00}}));
}
inline Bytes MapDef(int64_t number, int64_t key, int64_t elem) {
  return Msg(Concat({I(-number),
                     {0x04, 0x01, 0x02},
                     I(number),
                     {0x00, 0x01},
                     I(key),
                     {0x01},
                     I(elem),
                     {0x00, 0x00}}));
}

// One encoder on a fresh numbering writing into memory.
struct EncodeFixture {
  TypeRegistry registry;
  MemoryConn conn;
  Encoder encoder{&conn, &registry};

  template <typename T>
  Bytes Encode(const T& v) {
    conn.clear_written();
    Status s = encoder.Encode(v);
    EXPECT_OK(s);
    return conn.written();
  }
};

// Encodes with a fresh encoder and numbering, decodes with a fresh decoder.
template <typename T>
Status RoundTrip(const T& in, T* out) {
  TypeRegistry registry;
  MemoryConn conn;
  Encoder encoder(&conn, &registry);
  Status s = encoder.Encode(in);
  if (!s.ok()) return s;
  MemoryConn reader(conn.written());
  Decoder decoder(&reader);
  return decoder.Decode(out);
}

template <typename T>
Status DecodeBytes(const Bytes& bytes, T* out) {
  MemoryConn conn(bytes);
  Decoder decoder(&conn);
  return decoder.Decode(out);
}

}  // namespace mireval::rpc::testing

#endif  // MIREVAL_TESTS_PROTOCOL_RPC_ENCODING_TEST_UTIL_H_
