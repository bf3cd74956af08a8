#ifndef MIREVAL_PROTOCOL_MUX_RECEIVE_BUFFER_H_
#define MIREVAL_PROTOCOL_MUX_RECEIVE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace mireval::mux::internal {

// The unread bytes of one stream, kept in one contiguous block whatever the
// sizes of the frames that brought them: the block is never larger than
// twice the most bytes it had to hold at once (and at least kMinCapacity).
//
// Not thread-safe by itself; the owner serialises the calls. The bytes
// between Reserve and Commit may be written without that serialisation
// while other calls run, as long as only one writer reserves at a time:
// Take and size only touch committed bytes.
class ReceiveBuffer {
 public:
  static constexpr size_t kMinCapacity = 4096;

  // Room for `size` more bytes after the committed ones; valid until the next
  // Reserve. Moves the unread bytes to the front or grows the block as needed.
  uint8_t* Reserve(size_t size);
  // Appends `size` bytes (REQUIRES: size <= the last Reserve) written at the
  // reserved room.
  void Commit(size_t size);
  // Moves up to `size` unread bytes into `out`; the count moved.
  size_t Take(uint8_t* out, size_t size);

  size_t size() const { return end_ - begin_; }
  size_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<uint8_t[]> block_;
  size_t capacity_ = 0;
  size_t begin_ = 0;  // first unread byte
  size_t end_ = 0;    // one past the last committed byte
};

}  // namespace mireval::mux::internal

#endif  // MIREVAL_PROTOCOL_MUX_RECEIVE_BUFFER_H_
