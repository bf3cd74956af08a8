/*
 * Checks that a byte queue returns what was put in, in order, and that its memory stays bounded.
 * Put follows the order the buffer needs: reserve room, copy into it, then commit the size.
 * TakeText removes bytes from the front, and a plain string serves as the model to compare with.
 */
#include "protocol/mux/receive_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace mireval::mux::internal {
namespace {

void Put(ReceiveBuffer* buffer, const std::string& bytes) {
  std::memcpy(buffer->Reserve(bytes.size()), bytes.data(), bytes.size());
  buffer->Commit(bytes.size());
}

std::string TakeText(ReceiveBuffer* buffer, size_t size) {
  std::string out(size, '\0');
  // Take may return less than was asked for, so the string is cut to that count.
  out.resize(buffer->Take(reinterpret_cast<uint8_t*>(out.data()), size));
  return out;
}

TEST(ReceiveBufferTest, BytesComeOutInOrderAcrossMovesAndGrowth) {
  ReceiveBuffer buffer;
  std::string written;
  std::string read;
  // Puts of varied sizes with partial takes between them move the unread
  // bytes to the front and grow the block.
  for (size_t i = 0; i < 2000; ++i) {
    std::string bytes(1 + (i * 37) % 300, static_cast<char>('a' + i % 26));
    Put(&buffer, bytes);
    written += bytes;
    // Round 1 holds 1 + 38 bytes and asks for 53, so it empties the buffer; over many rounds puts
    // outweigh takes and it grows.
    read += TakeText(&buffer, (i * 53) % 250);
  }
  read += TakeText(&buffer, written.size());
  EXPECT_EQ(read, written);
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(TakeText(&buffer, 10), "");
}

TEST(ReceiveBufferTest, TheBlockStaysWithinTwiceTheMostItHeld) {
  struct Case {
    size_t frame;
    size_t frames;
  };
  // Each case adds up to 262144 bytes, or one less for frames of 3.
  const Case cases[] = {{1, 262144}, {3, 87381}, {4096, 64}, {65536, 4}, {262144, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    ReceiveBuffer buffer;
    for (size_t i = 0; i < c.frames; ++i) Put(&buffer, std::string(c.frame, 'x'));
    size_t held = c.frame * c.frames;
    EXPECT_EQ(buffer.size(), held);
    EXPECT_LE(buffer.capacity(), std::max(2 * held, ReceiveBuffer::kMinCapacity));
    // Taking all and filling again reuses the block.
    size_t capacity = buffer.capacity();
    EXPECT_EQ(TakeText(&buffer, held).size(), held);
    for (size_t i = 0; i < c.frames; ++i) Put(&buffer, std::string(c.frame, 'y'));
    EXPECT_EQ(buffer.capacity(), capacity);
  }
}

}  // namespace
}  // namespace mireval::mux::internal
