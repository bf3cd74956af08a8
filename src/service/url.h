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

// The one rule for every URL a request may go to (the endpoint's base URL,
// each URL handed to the HTTP layer, each redirect target). Ok when `url`
// holds no control byte (below 0x20, or 0x7f), is absolute with an
// unambiguous authority ([user-info@]host[:port]; the host a name of
// letters, digits, '-', '.', '_', '~', a dotted IPv4 address or a bracketed
// IPv6 address), and is https, or plain http to a loopback host. For such a
// URL SplitUrl gives the host the connection goes to. Otherwise an error
// "\"URL\" refused: reason", the URL as UrlForDisplay shows it.
Status CheckRequestUrl(std::string_view url);

// `url` as errors and log lines show it, whether or not it parses: each
// password its user-info may hold replaced by "xxxxx" (the user name kept),
// then escaped and bounded as ForError does (kMaxShownUrlBytes), so it
// holds no control byte and no line break.
std::string UrlForDisplay(std::string_view url);

// `segment` percent-escaped so it forms exactly one path segment: every byte
// except A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex), and "." and ".."
// are escaped whole so they cannot move up the path.
std::string EscapePathSegment(std::string_view segment);

// True when `host` equals `origin` or is one of its subdomains (case
// ignored): the hosts the Authorization header may follow a redirect to.
bool SameHostOrSubdomain(std::string_view host, std::string_view origin);

}  // namespace mireval::service

#endif  // MIREVAL_SERVICE_URL_H_
