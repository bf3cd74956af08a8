#ifndef MIREVAL_PROTOCOL_RPC_ENCODING_ENVELOPE_RECORDS_H_
#define MIREVAL_PROTOCOL_RPC_ENCODING_ENVELOPE_RECORDS_H_

// The records of the call envelope: the headers in front of every argument
// and reply body, the error record of replies, and the empty body of error
// responses.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "protocol/rpc/encoding/record_traits.h"

namespace mireval::rpc {

// Sent by the caller ahead of every argument body.
struct Request {
  std::string ServiceMethod;  // "Service.Method"
  uint64_t Seq = 0;           // chosen by the caller
};

// Sent by the server ahead of every reply body.
struct Response {
  std::string ServiceMethod;  // copied from the request
  uint64_t Seq = 0;           // copied from the request
  std::string Error;          // empty on success
};

// An error inside a reply; absent (a null reference) when there is none.
struct BasicError {
  std::string Message;
};

// A record with no fields: the body of an error response.
struct EmptyRecord {};

template <>
struct RecordTraits<Request> {
  static constexpr std::string_view kName = "Request";
  static constexpr auto kFields =
      std::make_tuple(Field("ServiceMethod", &Request::ServiceMethod), Field("Seq", &Request::Seq));
};

template <>
struct RecordTraits<Response> {
  static constexpr std::string_view kName = "Response";
  static constexpr auto kFields =
      std::make_tuple(Field("ServiceMethod", &Response::ServiceMethod),
                      Field("Seq", &Response::Seq), Field("Error", &Response::Error));
};

template <>
struct RecordTraits<BasicError> {
  static constexpr std::string_view kName = "BasicError";
  static constexpr auto kFields = std::make_tuple(Field("Message", &BasicError::Message));
};

template <>
struct RecordTraits<EmptyRecord> {
  static constexpr std::string_view kName = "EmptyRecord";
  static constexpr auto kFields = std::make_tuple();
};

}  // namespace mireval::rpc

#endif  // MIREVAL_PROTOCOL_RPC_ENCODING_ENVELOPE_RECORDS_H_
