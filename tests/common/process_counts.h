#ifndef MIREVAL_TESTS_COMMON_PROCESS_COUNTS_H_
#define MIREVAL_TESTS_COMMON_PROCESS_COUNTS_H_

// Test helper: what the process holds, read from /proc. Every thread that ended
// without being joined keeps its stack mapped, so a count of mappings that grows
// with the work done shows threads released too late.

#include <fstream>
#include <string>

namespace mireval::testing {

// Lines of /proc/self/maps: the memory mappings the process holds.
inline size_t MappingCount() {
  std::ifstream maps("/proc/self/maps");
  size_t count = 0;
  for (std::string line; std::getline(maps, line);) ++count;
  return count;
}

}  // namespace mireval::testing

#endif  // MIREVAL_TESTS_COMMON_PROCESS_COUNTS_H_
