#ifndef MIREVAL_PROTOCOL_MUX_FRAME_H_
#define MIREVAL_PROTOCOL_MUX_FRAME_H_

// Wire format of the multiplexer, shared by the sending and receiving side.
//
//   frame   := header payload
//   header  := version:u8 type:u8 flags:u16 stream_id:u32 length:u32   (12 bytes,
//              multi-byte fields big-endian)
//   payload := `length` bytes for kTypeData; nothing for every other type
//
// `length` means: the payload size (Data), the window increment (WindowUpdate),
// the opaque ping value (Ping) or the go-away code (GoAway). Ping and GoAway
// travel on stream id 0.

#include <cstddef>
#include <cstdint>

namespace mireval::mux {

inline constexpr size_t kHeaderSize = 12;
inline constexpr uint8_t kProtocolVersion = 0;

// Frame types.
inline constexpr uint8_t kTypeData = 0;
inline constexpr uint8_t kTypeWindowUpdate = 1;
inline constexpr uint8_t kTypePing = 2;
inline constexpr uint8_t kTypeGoAway = 3;

// Flag bits.
inline constexpr uint16_t kFlagSyn = 0x1;  // new stream; on Ping: a probe
inline constexpr uint16_t kFlagAck = 0x2;  // stream acknowledged; on Ping: an answer
inline constexpr uint16_t kFlagFin = 0x4;  // sender sends no more data
inline constexpr uint16_t kFlagRst = 0x8;  // stream refused or reset

// Go-away codes.
inline constexpr uint32_t kGoAwayNormal = 0;
inline constexpr uint32_t kGoAwayProtocolError = 1;
inline constexpr uint32_t kGoAwayInternalError = 2;

// Flow control: every stream starts with this receive and send window; a
// window update is held back until at least kWindowUpdateThreshold is owed.
inline constexpr uint32_t kInitialStreamWindow = 262144;
inline constexpr uint32_t kMaxStreamWindow = 262144;
inline constexpr uint32_t kWindowUpdateThreshold = kMaxStreamWindow / 2;

inline constexpr size_t kSendQueueCapacity = 64;  // outgoing frames
inline constexpr size_t kReadBufferSize = 4096;   // buffered connection reads
// Own ids from this value on are never used.
inline constexpr uint32_t kFirstExhaustedStreamId = 4294967294u;

struct Header {
  uint8_t version = kProtocolVersion;
  uint8_t type = kTypeData;
  uint16_t flags = 0;
  uint32_t stream_id = 0;
  uint32_t length = 0;
};

inline void EncodeHeader(const Header& h, uint8_t* out) {
  out[0] = h.version;
  out[1] = h.type;
  out[2] = static_cast<uint8_t>(h.flags >> 8);
  out[3] = static_cast<uint8_t>(h.flags);
  for (int i = 0; i < 4; ++i) {
    out[4 + i] = static_cast<uint8_t>(h.stream_id >> (24 - 8 * i));
    out[8 + i] = static_cast<uint8_t>(h.length >> (24 - 8 * i));
  }
}

inline Header DecodeHeader(const uint8_t* in) {
  Header h;
  h.version = in[0];
  h.type = in[1];
  h.flags = static_cast<uint16_t>((in[2] << 8) | in[3]);
  h.stream_id = 0;
  h.length = 0;
  for (int i = 0; i < 4; ++i) {
    h.stream_id = (h.stream_id << 8) | in[4 + i];
    h.length = (h.length << 8) | in[8 + i];
  }
  return h;
}

}  // namespace mireval::mux

#endif  // MIREVAL_PROTOCOL_MUX_FRAME_H_
