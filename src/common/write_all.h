#ifndef MIREVAL_COMMON_WRITE_ALL_H_
#define MIREVAL_COMMON_WRITE_ALL_H_

#include <string_view>

namespace mireval {

// Writes all of `data` to `fd`, going on after interrupted and partial
// writes. False when a write fails or takes nothing; errno then says why
// (callers that drop what cannot be written ignore the result).
bool WriteAll(int fd, std::string_view data);

}  // namespace mireval

#endif  // MIREVAL_COMMON_WRITE_ALL_H_
