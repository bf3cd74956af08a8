#ifndef MIREVAL_FUZZ_DECODE_SEEDS_H_
#define MIREVAL_FUZZ_DECODE_SEEDS_H_

// Seed inputs of decode_fuzz: call headers and argument records as the host
// sends them, written by the real encoder.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mireval::fuzz {

// (file name, bytes) pairs. Each input is the target-choosing byte of
// decode_fuzz followed by encoded messages of the types it chooses, in order.
std::vector<std::pair<std::string, std::vector<uint8_t>>> DecodeSeeds();

}  // namespace mireval::fuzz

#endif  // MIREVAL_FUZZ_DECODE_SEEDS_H_
