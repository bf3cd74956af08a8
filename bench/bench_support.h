#ifndef MIREVAL_BENCH_BENCH_SUPPORT_H_
#define MIREVAL_BENCH_BENCH_SUPPORT_H_

// What several benchmarks share: the median of their samples, the plug-in
// they launch and a private folder for its sockets.

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace mireval::bench {

// The median (the mean of the middle two for an even count); 0 for none.
inline double Median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const size_t n = samples.size();
  return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

// The plug-in of this build tree.
inline std::string PluginPath() {
  return std::string(MIREVAL_BINARY_DIR) + "/terraform-provider-mireval";
}

// A private temporary folder for the plug-ins' sockets, made on first use
// and removed at exit.
inline const std::string& SocketDir() {
  static const std::string dir = [] {
    std::string pattern = std::filesystem::temp_directory_path() / "mireval-bench-XXXXXX";
    std::string made = mkdtemp(pattern.data());
    std::atexit([] { std::filesystem::remove_all(SocketDir()); });
    return made;
  }();
  return dir;
}

}  // namespace mireval::bench

#endif  // MIREVAL_BENCH_BENCH_SUPPORT_H_
