#ifndef MIREVAL_FUZZ_MUX_SEEDS_H_
#define MIREVAL_FUZZ_MUX_SEEDS_H_

// Seed inputs of mux_fuzz: the bytes a real client session sends to a real
// server session in a few short conversations, recorded between the two.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mireval::fuzz {

// (file name, bytes) pairs, one per conversation.
std::vector<std::pair<std::string, std::vector<uint8_t>>> MuxSeeds();

}  // namespace mireval::fuzz

#endif  // MIREVAL_FUZZ_MUX_SEEDS_H_
