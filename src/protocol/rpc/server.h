#ifndef MIREVAL_PROTOCOL_RPC_SERVER_H_
#define MIREVAL_PROTOCOL_RPC_SERVER_H_

#include "common/conn.h"
#include "common/log.h"
#include "protocol/rpc/registry.h"

namespace mireval::rpc {

// Serves the requests read from `stream` with the methods of `registry`
// until the stream ends or a request header does not decode, then closes the
// stream once and returns.
//
// Wire: each request is a `Request` header and an argument body; each answer a
// `Response` header (Seq and ServiceMethod copied) and the reply body, or an
// empty record when `Error` is set. A call runs on a thread of its own, so
// calls on one stream run concurrently; only a Pace::kQuick call whose
// request is the last input waiting (nothing read ahead, nothing buffered by
// the stream) runs on the serving thread, which also writes its response.
// Responses go out in the order the methods finish, header and body as one
// unit. Returns only after every started call has written its response.
//
// `stream`, `registry` and `log` are borrowed and must remain live until this
// returns. A response that fails to encode is logged to `log` and ends the
// stream.
void ServeStream(Conn* stream, const ServiceRegistry& registry, Logger* log = &ProcessLog());

}  // namespace mireval::rpc

#endif  // MIREVAL_PROTOCOL_RPC_SERVER_H_
