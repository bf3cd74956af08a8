/*
 * Passes the bytes to WriteAll on descriptor 1, discarding its result.
 */
#include "common/stdout.h"

#include <unistd.h>

#include "common/write_all.h"

namespace mireval {

void WriteStdout(std::string_view data) { (void)WriteAll(STDOUT_FILENO, data); }

}  // namespace mireval
