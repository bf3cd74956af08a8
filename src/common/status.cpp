/*
 * Turns statuses and results into stream text; a failed result prints exactly as its status does.
 */
#include "common/status.h"

#include <ostream>

namespace mireval {

std::ostream& operator<<(std::ostream& os, const Status& status) {
  switch (status.code()) {
    case Status::Code::kOk:
      return os << "ok";
    case Status::Code::kEndOfStream:
      os << "end of stream";
      break;
    // Resets, in-context and internal errors share this word, so the output cannot tell their
    // codes apart.
    default:
      os << "error";
      break;
  }
  return os << " \"" << status.message() << "\"";
}

namespace internal {

// Null `error` stands for success.
std::ostream& WriteResult(std::ostream& os, const Status* error) {
  if (error == nullptr) return os << "ok (a value)";
  return os << *error;
}

}  // namespace internal
}  // namespace mireval
