/*
 * Repeats the POSIX write call until the view is used up, retrying interrupted calls and stopping
 * at other failures.
 */
#include "common/stdout.h"

#include <unistd.h>

#include <cerrno>

namespace mireval {

void WriteStdout(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // A pipe may accept only part of the data, so the loop goes on with what is left.
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace mireval
