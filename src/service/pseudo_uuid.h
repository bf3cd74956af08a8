#ifndef MIREVAL_SERVICE_PSEUDO_UUID_H_
#define MIREVAL_SERVICE_PSEUDO_UUID_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/status.h"

namespace mireval::service {

// Fills exactly `size` bytes at `buffer` with random bytes, or returns the
// error's text.
using RandomSource = std::function<Status(uint8_t* buffer, size_t size)>;

// The operating system's cryptographically strong source (getrandom).
// Thread-safe.
Status SystemRandom(uint8_t* buffer, size_t size);

// A random instance name: 16 random bytes as upper-case hexadecimal in groups
// of 8-4-4-4-12 digits joined by "-" (36 characters, every bit random, no
// version or variant marks). When the source fails, writes "Error:  <cause>"
// and a line feed to standard output and returns the empty text.
// Thread-safe (keeps no state).
std::string pseudo_uuid();
std::string pseudo_uuid(const RandomSource& source);

}  // namespace mireval::service

#endif  // MIREVAL_SERVICE_PSEUDO_UUID_H_
