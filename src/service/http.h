#ifndef MIREVAL_SERVICE_HTTP_H_
#define MIREVAL_SERVICE_HTTP_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/status.h"

namespace mireval::service {

// The most bytes a reply's body may have after decoding (decompression). A
// few MiB are far above any instance document; a longer body fails the
// request rather than growing the process.
inline constexpr size_t kMaxReplyBytes = size_t{4} << 20;
// The most bytes a reply's header lines may have together (interim
// responses' included), and, apart, the most its trailer lines may have.
// Past either the request fails.
inline constexpr size_t kMaxHeaderBytes = size_t{256} << 10;

// One HTTP request as the service client forms it.
struct HttpRequest {
  std::string method;  // "POST", "GET" or "PUT"
  std::string url;     // absolute
  // Sent in this order besides the transport's own (host, user agent,
  // content length, accepted encodings).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with its length for POST and PUT (also when empty)
  // Above 0: the limit in seconds on establishing a connection (TCP and TLS
  // together). Otherwise the transport's defaults.
  int64_t connect_timeout_seconds = 0;
  // When connect_timeout_seconds is 0 or less: the limit on the TLS
  // handshake, counted from the moment the TCP connection stands.
  std::chrono::milliseconds handshake_timeout{10000};
};

// The final response after redirects.
struct HttpResponse {
  int64_t status = 0;
  std::string body;
};

// The seam between the service client and HTTP. Implementations are safe to
// call from many threads at once.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Performs one exchange, following redirects (at most 10 in a row; 301, 302
  // and 303 become a GET without body, 307 and 308 keep method and body; the
  // Authorization header only goes to the same host or its subdomains).
  // Ok: *response holds the final status and body, whatever the status; a
  // failure while reading the body is not an error (the bytes read so far
  // are the body), except past kMaxReplyBytes or kMaxHeaderBytes (headers or
  // trailers), which fails the request with an error naming the bound.
  // Error: the cause's text alone (escaped as ForError does, bounded);
  // *not_sent is set true when
  // no connection to the first host could be established, so the request
  // certainly did not reach the server and may be repeated.
  virtual Status Do(const HttpRequest& request, HttpResponse* response, bool* not_sent) = 0;
};

// The process-wide HTTPS transport: libcurl, loaded with dlopen on the first
// request (a failed load is an error of that request), a pool of connections
// shared by every request, certificate verification always on, trust roots
// from SSL_CERT_FILE / SSL_CERT_DIR when set, proxies from HTTPS_PROXY,
// HTTP_PROXY and NO_PROXY (also lower case; never for loopback hosts).
// Never destroyed. Thread-safe.
HttpTransport& DefaultHttpTransport();

}  // namespace mireval::service

#endif  // MIREVAL_SERVICE_HTTP_H_
