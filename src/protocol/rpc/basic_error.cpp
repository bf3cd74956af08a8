/*
 * Converts between Status and the optional error record, where null stands for success; only the
 * message text survives the round trip.
 */
#include "protocol/rpc/basic_error.h"

namespace mireval::rpc {

std::unique_ptr<BasicError> ToBasicError(const Status& status) {
  if (status.ok()) return nullptr;
  auto error = std::make_unique<BasicError>();
  error->Message = status.message();
  return error;
}

Status FromBasicError(const BasicError* error) {
  if (error == nullptr) return Status::Ok();
  return Status::Error(error->Message);
}

}  // namespace mireval::rpc
