/*
 * Draws 16 bytes from the random source passed in, or from the kernel by default, and spells them
 * as a dashed hexadecimal name; a failed draw is printed and yields the empty text.
 */
#include "service/pseudo_uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "common/stdout.h"

namespace mireval::service {

Status SystemRandom(uint8_t* buffer, size_t size) {
  size_t done = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // resumes at `done` until the buffer is full.
  while (done < size) {
    ssize_t n = ::getrandom(buffer + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::Error(std::strerror(errno));
    done += static_cast<size_t>(n);
  }
  return Status::Ok();
}

std::string pseudo_uuid() { return pseudo_uuid(&SystemRandom); }

std::string pseudo_uuid(const RandomSource& source) {
  uint8_t bytes[16];
  Status status = source(bytes, sizeof bytes);
  if (!status.ok()) {
    WriteStdout("Error:  " + status.message() + "\n");
    return "";
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < sizeof bytes; ++i) {
    // Dashes precede bytes 4, 6, 8 and 10.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

}  // namespace mireval::service
