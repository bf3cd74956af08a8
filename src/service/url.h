#ifndef MIREVAL_SERVICE_URL_H_
#define MIREVAL_SERVICE_URL_H_

#include <string>
#include <string_view>

#include "common/status.h"

namespace mireval::service {

// The built-in base URL used when the endpoint is empty.
inline constexpr std::string_view kDefaultBaseUrl = "https://api.mireval.example/";

// The scheme (lower case) and host (lower case, without brackets, port or
// user information) of an absolute URL; both empty when `url` has no "://".
struct UrlParts {
  std::string scheme;
  std::string host;
};
UrlParts SplitUrl(std::string_view url);

// True for "localhost" and addresses in 127.0.0.0/8 or ::1.
bool IsLoopbackHost(std::string_view host);

// The base URL of the instance API for the `endpoint` attribute: the default
// when empty, else the endpoint with a "/" appended when it lacks one.
std::string ServiceBaseUrl(std::string_view endpoint);

// Ok when requests may go to `base_url`: https, or http to a loopback host.
// Otherwise an error naming the URL; nothing may then be sent.
Status CheckBaseUrl(std::string_view base_url);

// `segment` percent-escaped so it forms exactly one path segment: every byte
// except A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex), and "." and ".."
// are escaped whole so they cannot move up the path.
std::string EscapePathSegment(std::string_view segment);

// True when `host` equals `origin` or is one of its subdomains (case
// ignored): the hosts the Authorization header may follow a redirect to.
bool SameHostOrSubdomain(std::string_view host, std::string_view origin);

}  // namespace mireval::service

#endif  // MIREVAL_SERVICE_URL_H_
