#ifndef MIREVAL_TESTS_COMMON_PROCESS_COUNTS_H_
#define MIREVAL_TESTS_COMMON_PROCESS_COUNTS_H_

// Test helper: what the process holds, read from /proc. Every thread that ended
// without being joined keeps its stack mapped, so a count of mappings that grows
// with the work done shows threads released too late.

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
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

// Entries of directory `dir` other than "." and ".."; 0 when it cannot be read.
inline size_t DirectoryEntries(const std::string& dir) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return 0;
  size_t count = 0;
  while (dirent* entry = ::readdir(listing)) count += entry->d_name[0] != '.';
  ::closedir(listing);
  return count;
}

// Descriptors process `pid` holds open (for this process, the listing's own
// descriptor among them, the same in every reading).
inline size_t OpenDescriptors(pid_t pid = ::getpid()) {
  return DirectoryEntries("/proc/" + std::to_string(pid) + "/fd");
}

// Voluntary context switches of thread `tid` of this process so far; -1 when
// they cannot be read.
inline long VoluntarySwitches(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);) {
    long count;
    if (std::sscanf(line.c_str(), "voluntary_ctxt_switches: %ld", &count) == 1) return count;
  }
  return -1;
}

}  // namespace mireval::testing

#endif  // MIREVAL_TESTS_COMMON_PROCESS_COUNTS_H_
