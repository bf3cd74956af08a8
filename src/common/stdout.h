#ifndef MIREVAL_COMMON_STDOUT_H_
#define MIREVAL_COMMON_STDOUT_H_

#include <string_view>

namespace mireval {

// Writes `data` to file descriptor 1 in full, unbuffered, so it reaches
// whatever standard output is at the time of the call (after launch, the
// pipe to the host). Thread-safe; a failed write is dropped.
void WriteStdout(std::string_view data);

}  // namespace mireval

#endif  // MIREVAL_COMMON_STDOUT_H_
