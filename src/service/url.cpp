#include "service/url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "service/shown_text.h"

namespace mireval::service {
namespace {

// Lower-cases byte by byte; the lambda takes unsigned char because std::tolower is undefined for
// negative char values.
std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool Unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool IsControlByte(unsigned char c) { return c < 0x20 || c == 0x7f; }

size_t FirstControlByte(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsControlByte(static_cast<unsigned char>(s[i]))) return i;
  }
  return std::string_view::npos;
}

// "\xHH", upper-case hexadecimal.
std::string EscapedByte(unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The braces list four characters, so byte 0x0A becomes the four-character text \x0A.
  return {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
}

// The scheme and the authority (up to the first '/', '?' or '#') of an
// absolute URL; false when it has no "://".
bool SplitAuthority(std::string_view url, std::string_view* scheme, std::string_view* authority) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  *scheme = url.substr(0, sep);
  std::string_view rest = url.substr(sep + 3);
  *authority = rest.substr(0, rest.find_first_of("/?#"));
  return true;
}

bool ValidScheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

// Expects text already free of control bytes: strchr also matches the terminating NUL, so a zero
// byte would pass here.
bool ValidUserInfo(std::string_view info) {
  return std::all_of(info.begin(), info.end(), [](unsigned char c) {
    return Unreserved(c) || std::strchr("!$&'()*+,;=:%", c) != nullptr;
  });
}

bool ValidPort(std::string_view port) {
  // Five digits at most keep std::stoi in range; 65535 passes, 65536 does not. An empty port, as
  // in "host:", is accepted.
  if (port.size() > 5) return false;
  if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return false;
  }
  return port.empty() || std::stoi(std::string(port)) <= 65535;
}

// host[:port], the host a plain name or address, or a bracketed IPv6
// address without zone.
bool ValidHostPort(std::string_view host_port) {
  std::string_view host, rest;
  if (!host_port.empty() && host_port.front() == '[') {
    size_t close = host_port.find(']');
    if (close == std::string_view::npos) return false;
    in6_addr v6{};
    // inet_pton reads a C string and would stop at an embedded NUL, another reason control bytes
    // are ruled out beforehand. It also rejects a zone suffix such as "%eth0".
    if (inet_pton(AF_INET6, std::string(host_port.substr(1, close - 1)).c_str(), &v6) != 1) {
      return false;
    }
    rest = host_port.substr(close + 1);
  } else {
    size_t colon = host_port.find(':');
    host = host_port.substr(0, colon);
    // '%' is not in the unreserved set, so a percent-encoded host is refused rather than left to
    // each parser to decode.
    if (host.empty() || !std::all_of(host.begin(), host.end(), Unreserved)) return false;
    rest = colon == std::string_view::npos ? "" : host_port.substr(colon);
  }
  return rest.empty() || (rest.front() == ':' && ValidPort(rest.substr(1)));
}

// [user-info@]host[:port] with at most one '@', so that every parser splits
// it the same way.
bool ValidAuthority(std::string_view authority) {
  size_t at = authority.find('@');
  if (at == std::string_view::npos) return ValidHostPort(authority);
  if (authority.find('@', at + 1) != std::string_view::npos) return false;
  return ValidUserInfo(authority.substr(0, at)) && ValidHostPort(authority.substr(at + 1));
}

// `text` with "xxxxx" in place of each password it may hold, whether or
// not it parses as a URL. The user-info is everything between the first
// "//" and the last '@' before the first '/', '?' or '#' after it; what
// follows its first ':' is the password. Without such a user-info, unless
// the authority is a well-formed host without a ':' (a password holding a
// '/', '?' or '#' cuts the user-info short, and "user:12" looks like a host
// and port), everything from the first ':' after the "//" (or the start)
// to the last '@' is taken as a password, so every ':'-separated secret
// before an '@' is hidden. Redacting a port and a path that holds an '@' is
// the price of never showing a password.
std::string WithoutPasswords(std::string_view text) {
  size_t slashes = text.find("//");
  size_t from = slashes == std::string_view::npos ? 0 : slashes + 2;
  std::string_view authority = text.substr(from);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  std::string out(text.substr(0, from));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    size_t colon = authority.find(':');
    if (colon > at) return std::string(text);  // a user name alone
    return out.append(authority.substr(0, colon + 1))
        .append("xxxxx")
        .append(text.substr(from + at));
  }
  if (slashes != std::string_view::npos && ValidHostPort(authority) &&
      authority.find(':') == std::string_view::npos) {
    return std::string(text);
  }
  size_t colon = text.find(':', from);
  size_t at = text.rfind('@');
  if (colon == std::string_view::npos || at == std::string_view::npos || at < colon) {
    return std::string(text);
  }
  return out.append(text.substr(from, colon + 1 - from)).append("xxxxx").append(text.substr(at));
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

// Compares text and numeric addresses only, with no name lookup. inet_pton wants all four decimal
// parts, so the short form "127.1" does not count as loopback, nor does an IPv4-mapped IPv6
// address.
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

Status CheckRequestUrl(std::string_view url) {
  // Appended piece by piece: g++ 12 at -O3 takes `"..." + std::string` for an
  // overlapping copy (-Wrestrict, a false positive).
  auto refuse = [&](const std::string& why) {
    std::string text = "\"";
    text.append(UrlForDisplay(url)).append("\" refused: ").append(why);
    return Status::Error(std::move(text));
  };
  if (size_t at = FirstControlByte(url); at != std::string_view::npos) {
    return refuse("it holds the control byte " + EscapedByte(static_cast<unsigned char>(url[at])));
  }
  std::string_view scheme, authority;
  if (!SplitAuthority(url, &scheme, &authority) || !ValidScheme(scheme)) {
    return refuse("it is not an absolute URL");
  }
  if (!ValidAuthority(authority)) return refuse("its host part is not well-formed");
  UrlParts parts = SplitUrl(url);
  if (parts.scheme == "https") return Status::Ok();
  if (parts.scheme == "http" && IsLoopbackHost(parts.host)) return Status::Ok();
  return refuse("requests go only to https URLs (plain http only to a loopback host)");
}

std::string UrlForDisplay(std::string_view url) {
  return ForError(WithoutPasswords(url), kMaxShownUrlBytes);
}

std::string EscapePathSegment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  bool dots = segment == "." || segment == "..";
  std::string out;
  for (char ch : segment) {
    const auto c = static_cast<unsigned char>(ch);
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
  // The length test keeps the subtractions from wrapping below zero and requires a label before
  // the dot. With origin "example.com", "api.example.com" has '.' at index 3 and matches, while
  // "badexample.com" has 'd' at index 2 and does not.
  return h.size() > o.size() + 1 && h.compare(h.size() - o.size(), o.size(), o) == 0 &&
         h[h.size() - o.size() - 1] == '.';
}

}  // namespace mireval::service
