#include "protocol/mux/receive_buffer.h"

#include <algorithm>
#include <cstring>

namespace mireval::mux::internal {

uint8_t* ReceiveBuffer::Reserve(size_t size) {
  if (begin_ == end_) begin_ = end_ = 0;  // empty: the next bytes start at the front
  if (capacity_ - end_ >= size) return block_.get() + end_;
  size_t unread = end_ - begin_;
  size_t needed = unread + size;
  if (needed <= capacity_) {
    std::memmove(block_.get(), block_.get() + begin_, unread);
  } else {
    // Doubling keeps copies rare; needed > capacity_ keeps the block within
    // twice what it must hold.
    size_t grown = std::max({needed, 2 * capacity_, kMinCapacity});
    std::unique_ptr<uint8_t[]> block(new uint8_t[grown]);
    if (unread > 0) std::memcpy(block.get(), block_.get() + begin_, unread);
    block_ = std::move(block);
    capacity_ = grown;
  }
  begin_ = 0;
  end_ = unread;
  return block_.get() + end_;
}

void ReceiveBuffer::Commit(size_t size) { end_ += size; }

size_t ReceiveBuffer::Take(uint8_t* out, size_t size) {
  size_t n = std::min(size, end_ - begin_);
  if (n > 0) std::memcpy(out, block_.get() + begin_, n);
  begin_ += n;  // the writer may be filling reserved room: only Reserve moves bytes
  return n;
}

}  // namespace mireval::mux::internal
