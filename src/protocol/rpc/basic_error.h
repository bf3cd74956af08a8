#ifndef MIREVAL_PROTOCOL_RPC_BASIC_ERROR_H_
#define MIREVAL_PROTOCOL_RPC_BASIC_ERROR_H_

#include <memory>

#include "common/status.h"
#include "protocol/rpc/encoding/envelope_records.h"

namespace mireval::rpc {

// The error record of a reply for `status`: absent (null, so not sent) on
// success, otherwise a record whose Message is the error's whole text.
std::unique_ptr<BasicError> ToBasicError(const Status& status);

// Back again: no record is success, a record is an error whose text is exactly
// its Message (also when that is empty).
Status FromBasicError(const BasicError* error);

}  // namespace mireval::rpc

#endif  // MIREVAL_PROTOCOL_RPC_BASIC_ERROR_H_
