#ifndef MIREVAL_SERVICE_CLIENT_H_
#define MIREVAL_SERVICE_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <string>

#include "common/status.h"
#include "service/http.h"
#include "service/records.h"

namespace mireval::service {

// What a service request got back, for callers that judge the reply.
struct ServiceReply {
  int64_t status = 0;       // HTTP status of the final response
  bool instance = false;    // the body decoded without error as an `instance` document
  bool id_present = false;  // that document (even when malformed later) held an `id` element
  std::string body;         // the whole body as received
  std::string method;       // of the request: "POST", "GET" or "PUT"
  std::string url;          // of the request, as UrlForDisplay shows it
};

// What a caller judging the reply adds to its error, so that the text says
// what went wrong and where: " (METHOD URL)", or " (METHOD URL; the service
// says "TEXT")" when the body is the service's own error document (TEXT
// escaped as ForError does and cut at a character boundary to 200 bytes,
// marked by "..."); then, for HTTP 401 and 403, "; check username and
// password".
std::string ReplyContext(const ServiceReply& reply);

// The service client record, filled once by the provider's configuration and
// only read afterwards: safe to use from many threads at once.
//
// Requests go to ServiceBaseUrl(Endpoint) (the built-in default when empty)
// with "instances.xml", "instances/ID.xml" or "instances/ID/stop.xml"
// appended, ID percent-escaped as one path segment. Only https is used, or
// plain http to a loopback host; any other endpoint fails every request with
// an error naming it, and nothing is sent. Timeout (seconds) above 0 limits
// establishing a connection; MaxRetries above 0 repeats a request whose
// connection could not be established that many more times, one second
// apart (a create or stop request that may have reached the service is
// never repeated; a read may be resent by the HTTP layer on a fresh
// connection when a kept-alive one was dropped).
// Every request carries "Authorization: Basic base64(Username:Password)";
// the password appears in no URL and no log line.
//
// Each operation logs its lines (mireval::Log), sends one request and
// decodes the body, whatever the HTTP status, into the caller's record; a
// body that does not decode leaves the record's other fields as they were.
// A transport failure is logged as one line "Post|Get|Put URL: cause" and
// returned with that same text (URL and cause escaped, the whole at most
// kMaxErrorBytes); the process goes on. Log lines show data as ForLog does.
struct MirevalClient {
  std::string Username;
  std::string Password;
  std::string Endpoint;
  int64_t Timeout = 0;
  int64_t MaxRetries = 0;
  // The HTTP layer; not owned, must outlive the requests. Null means
  // DefaultHttpTransport().
  HttpTransport* transport = nullptr;
  // The pause before each repeated attempt.
  std::chrono::milliseconds retry_pause{1000};

  // Names `post` with pseudo_uuid() when its Name is empty, posts its
  // encoding and decodes the reply into it; the new instance's identifier is
  // then post->Id (unchanged, normally empty, when the reply lacks `id`).
  Result<ServiceReply> CreateInstance(InstancePost* post) const;

  // Reads instance `id` into `get`; fields the reply lacks keep their values.
  Result<ServiceReply> ReadInstance(const std::string& id, InstanceGet* get) const;

  // Asks the service to stop instance `id`. Writes the reply body and a line
  // feed to standard output.
  Result<ServiceReply> DeleteInstance(const std::string& id) const;
};

}  // namespace mireval::service

#endif  // MIREVAL_SERVICE_CLIENT_H_
