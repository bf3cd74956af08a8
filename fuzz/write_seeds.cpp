// Writes the seed corpora of the fuzz targets that take encoded input:
//   write_fuzz_seeds DIR
// creates DIR/decode and DIR/mux and writes one file per seed. The seeds are
// made by the real encoder and recorded from real sessions, so they follow
// the code; the committed corpus under fuzz/corpus is this program's output.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "decode_seeds.h"
#include "mux_seeds.h"

namespace {

using Seeds = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

bool WriteAll(const std::filesystem::path& dir, const Seeds& seeds) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return false;
  for (const auto& [name, bytes] : seeds) {
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  std::filesystem::path dir = argv[1];
  if (!WriteAll(dir / "decode", mireval::fuzz::DecodeSeeds()) ||
      !WriteAll(dir / "mux", mireval::fuzz::MuxSeeds())) {
    std::fprintf(stderr, "cannot write the seeds below %s\n", argv[1]);
    return 1;
  }
  return 0;
}
