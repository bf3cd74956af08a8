#include "service/url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace mireval::service {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool Unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

UrlParts SplitUrl(std::string_view url) {
  UrlParts parts;
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return parts;
  parts.scheme = Lower(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    rest = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  parts.host = Lower(rest);
  return parts;
}

bool IsLoopbackHost(std::string_view host) {
  std::string h = Lower(host);
  if (h == "localhost" || h == "localhost.") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::string ServiceBaseUrl(std::string_view endpoint) {
  if (endpoint.empty()) return std::string(kDefaultBaseUrl);
  std::string base(endpoint);
  if (base.back() != '/') base.push_back('/');
  return base;
}

Status CheckBaseUrl(std::string_view base_url) {
  UrlParts parts = SplitUrl(base_url);
  if (parts.scheme == "https" && !parts.host.empty()) return Status::Ok();
  if (parts.scheme == "http" && IsLoopbackHost(parts.host)) return Status::Ok();
  return Status::Error("endpoint \"" + std::string(base_url) +
                       "\" refused: requests go only to https URLs (plain http only to a "
                       "loopback host)");
}

std::string EscapePathSegment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  bool dots = segment == "." || segment == "..";
  std::string out;
  for (unsigned char c : segment) {
    if (Unreserved(c) && !dots) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

bool SameHostOrSubdomain(std::string_view host, std::string_view origin) {
  std::string h = Lower(host), o = Lower(origin);
  if (h == o) return true;
  return h.size() > o.size() + 1 && h.compare(h.size() - o.size(), o.size(), o) == 0 &&
         h[h.size() - o.size() - 1] == '.';
}

}  // namespace mireval::service
