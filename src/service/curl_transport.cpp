// The process-wide HTTPS transport over libcurl. libcurl is loaded on the
// first request rather than linked: most runs of the program never reach
// the service, and loading it at start-up would cost every run. Redirects are
// followed here, not by libcurl, so the method rules and the Authorization
// rule are exactly ours. Pooled easy handles keep their live connections
// between requests (curl_easy_reset keeps them), so consecutive requests to
// one host reuse one connection. Every URL handed to libcurl, redirect
// targets included, passes CheckRequestUrl first. A body is counted as
// libcurl hands it over, after decompression, and the transfer is aborted
// past kMaxReplyBytes; header lines and trailer lines are counted the same
// way and bounded by kMaxHeaderBytes. Whatever libcurl says (it may quote
// the peer, as a certificate's names) enters an error only through
// ForError. libcurl has no handshake limit of its own, so the
// progress callback ends a TLS handshake that outlasts it. TLS sessions are
// shared by every handle, so a fresh connection (every creation opens one)
// resumes the session of an earlier connection to the same host and port
// instead of a full handshake; libcurl offers a session only where the host
// name, port and TLS settings (trust roots, verification) all match, so
// resumption never skips a check a full handshake would make. A session is
// best effort: when two connections resume the same one at once, the first
// to receive its new ticket may leave the other a full handshake.

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/thread_annotations.h"
#include "service/http.h"
#include "service/shown_text.h"
#include "service/url.h"

namespace mireval::service {
namespace {

constexpr int kMaxRedirects = 10;
constexpr long kDefaultConnectTimeoutSeconds = 30;
constexpr size_t kMaxIdleHandles = 100;
constexpr long kMaxIdleConnectionSeconds = 90;
constexpr const char* kUserAgent = "mireval/0.1";

// The libcurl functions we use. Filled once, read-only afterwards.
struct CurlApi {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_reset)(CURL*);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLSH* (*share_init)();
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
};

template <typename F>
bool Bind(void* lib, const char* name, F* out) {
  void* symbol = dlsym(lib, name);
  *out = reinterpret_cast<F>(symbol);
  return symbol != nullptr;
}

Status LoadCurlOnce(CurlApi* api) {
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    return Status::Error(std::string("cannot load libcurl.so.4: ") + (why ? why : "unknown"));
  }
  bool ok = Bind(lib, "curl_global_init", &api->global_init) &&
            Bind(lib, "curl_easy_init", &api->easy_init) &&
            Bind(lib, "curl_easy_setopt", &api->easy_setopt) &&
            Bind(lib, "curl_easy_perform", &api->easy_perform) &&
            Bind(lib, "curl_easy_getinfo", &api->easy_getinfo) &&
            Bind(lib, "curl_easy_reset", &api->easy_reset) &&
            Bind(lib, "curl_easy_cleanup", &api->easy_cleanup) &&
            Bind(lib, "curl_easy_strerror", &api->easy_strerror) &&
            Bind(lib, "curl_slist_append", &api->slist_append) &&
            Bind(lib, "curl_slist_free_all", &api->slist_free_all) &&
            Bind(lib, "curl_share_init", &api->share_init) &&
            Bind(lib, "curl_share_setopt", &api->share_setopt);
  if (!ok) return Status::Error("libcurl.so.4 lacks a needed function");
  if (api->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return Status::Error("cannot initialise libcurl");
  }
  return Status::Ok();  // the library stays loaded for the life of the process
}

// The loaded functions, or why they could not be loaded. Thread-safe.
Status LoadCurl(const CurlApi** api) {
  static CurlApi loaded;
  static Status status;
  static std::once_flag once;
  std::call_once(once, [] { status = LoadCurlOnce(&loaded); });
  *api = &loaded;
  return status;
}

// One mutex per kind of shared data, as libcurl asks for: handles on
// several threads use the share at once.
Mutex share_locks[CURL_LOCK_DATA_LAST];

// libcurl takes a lock in one callback and releases it in the other, which
// the analysis cannot pair.
void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) NO_THREAD_SAFETY_ANALYSIS {
  share_locks[data].Lock();
}
void UnlockShare(CURL*, curl_lock_data data, void*) NO_THREAD_SAFETY_ANALYSIS {
  share_locks[data].Unlock();
}

// The TLS session cache every handle uses, or null when libcurl cannot make
// one (each handle then keeps its own sessions). Made once, never freed.
// Thread-safe: libcurl reads and changes the cache only under the lock of
// its kind, and a connection that resumes a session takes its own OpenSSL
// reference to it under that lock, so the cache may drop (and free) its
// reference while the connection still uses the session.
CURLSH* SessionShare(const CurlApi& api) {
  static CURLSH* share = [&api]() -> CURLSH* {
    CURLSH* made = api.share_init();
    if (made == nullptr) return nullptr;
    if (api.share_setopt(made, CURLSHOPT_LOCKFUNC, &LockShare) != CURLSHE_OK ||
        api.share_setopt(made, CURLSHOPT_UNLOCKFUNC, &UnlockShare) != CURLSHE_OK ||
        api.share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
      return nullptr;  // left unused: a share without its locks is unsafe
    }
    return made;
  }();
  return share;
}

const char* Env(const char* upper, const char* lower) {
  const char* value = std::getenv(upper);
  if (value == nullptr || *value == '\0') value = std::getenv(lower);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// The proxy for a request to `url`; "" for none.
std::string ProxyFor(const UrlParts& url) {
  if (IsLoopbackHost(url.host)) return "";
  const char* proxy = nullptr;
  if (url.scheme == "https") proxy = Env("HTTPS_PROXY", "https_proxy");
  if (proxy == nullptr) proxy = Env("HTTP_PROXY", "http_proxy");
  return proxy != nullptr ? proxy : "";
}

// One hop of an exchange: what is sent and what came back.
struct Hop {
  std::string method;
  std::string url;
  bool with_body = false;
  bool with_auth = true;
  std::string_view upload;          // remaining PUT body
  std::string body;                 // response body, at most kMaxReplyBytes
  int64_t status = 0;               // status of the last status line seen
  bool final_headers = false;       // a non-interim response's headers were complete
  bool too_large = false;           // the body passed kMaxReplyBytes; the transfer was aborted
  size_t header_bytes = 0;          // of the header lines seen, interim responses' included
  size_t trailer_bytes = 0;         // of the trailer lines seen
  bool headers_too_large = false;   // header_bytes passed kMaxHeaderBytes; aborted
  bool trailers_too_large = false;  // trailer_bytes passed kMaxHeaderBytes; aborted

  // The handshake watch, for https without a connect limit of the caller.
  std::chrono::milliseconds handshake_limit{0};
  // The socket last opened for this hop; -1: none. (No close callback tells
  // when libcurl closes it: such callbacks stay with the pooled connection
  // and would outlive this hop. A closed socket fails getpeername.)
  curl_socket_t socket = -1;
  bool tcp_up = false;  // its TCP connection was seen standing, since tcp_since
  std::chrono::steady_clock::time_point tcp_since;
  bool connected = false;  // the connection (TLS included) stands; the request goes out
  bool handshake_timed_out = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  Hop* hop = static_cast<Hop*>(user);
  size_t n = size * count;
  if (n > kMaxReplyBytes - hop->body.size()) {
    hop->too_large = true;
    return 0;  // anything but n aborts the transfer
  }
  hop->body.append(data, n);
  return n;
}

// Called once the connection is established or reused, before the request.
int OnConnected(void* user, char*, char*, int, int) {
  static_cast<Hop*>(user)->connected = true;
  return CURL_PREREQFUNC_OK;
}

// Notes the socket libcurl is about to connect.
int OnSocket(void* user, curl_socket_t fd, curlsocktype) {
  static_cast<Hop*>(user)->socket = fd;
  return CURL_SOCKOPT_OK;
}

// Called about once a second while a transfer runs: aborts it when the TCP
// connection has stood longer than the handshake limit without the
// connection becoming usable. libcurl's own connect time is only known once
// the whole connection (TLS included) stands, so the TCP connection is seen
// on the socket itself.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  Hop* hop = static_cast<Hop*>(user);
  if (hop->connected || hop->socket < 0) return 0;
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (getpeername(hop->socket, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
    return 0;  // still connecting: the connect limit applies
  }
  auto now = std::chrono::steady_clock::now();
  if (!hop->tcp_up) {
    hop->tcp_up = true;
    hop->tcp_since = now;
  }
  if (now - hop->tcp_since <= hop->handshake_limit) return 0;
  hop->handshake_timed_out = true;
  return 1;
}

size_t OnUpload(char* buffer, size_t size, size_t count, void* user) {
  Hop* hop = static_cast<Hop*>(user);
  size_t n = std::min(size * count, hop->upload.size());
  std::memcpy(buffer, hop->upload.data(), n);
  hop->upload.remove_prefix(n);
  return n;
}

// Header lines and, once the final headers are complete, trailer lines
// (libcurl hands both here); each kind is counted and bounded.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  Hop* hop = static_cast<Hop*>(user);
  std::string_view line(data, size * count);
  size_t& seen = hop->final_headers ? hop->trailer_bytes : hop->header_bytes;
  if (line.size() > kMaxHeaderBytes - seen) {
    (hop->final_headers ? hop->trailers_too_large : hop->headers_too_large) = true;
    return 0;  // anything but the line's size aborts the transfer
  }
  seen += line.size();
  if (hop->final_headers) return line.size();
  if (line.substr(0, 5) == "HTTP/") {
    size_t space = line.find(' ');
    hop->status = space == std::string_view::npos ? 0 : std::atoi(line.data() + space + 1);
    hop->final_headers = false;
  } else if (line == "\r\n" || line == "\n") {
    hop->final_headers = hop->status >= 200;
  }
  return size * count;
}

// libcurl 7.x bounds one trailer line at 4 KiB (its DYN_TRAILERS) and
// reports a longer one only by this message; taken for a failure while
// reading the body, it would pass as a complete reply.
constexpr size_t kCurlMaxTrailerLine = 4096;
bool IsTrailerLineOverflow(CURLcode code, const char* error) {
  return code == CURLE_RECV_ERROR && std::strcmp(error, "Out of memory in chunked-encoding") == 0;
}

class CurlTransport : public HttpTransport {
 public:
  Status Do(const HttpRequest& request, HttpResponse* response, bool* not_sent) override;

 private:
  CURL* Acquire(const CurlApi& api);
  void Release(const CurlApi& api, CURL* handle);
  // Sends one hop on `handle`. Sets *connect_failed when no connection was
  // established.
  Status Send(const CurlApi& api, CURL* handle, const HttpRequest& request, Hop* hop,
              bool* connect_failed);

  Mutex mu_;
  std::vector<CURL*> idle_ GUARDED_BY(mu_);  // most recently used last
};

CURL* CurlTransport::Acquire(const CurlApi& api) {
  {
    MutexLock lock(&mu_);
    if (!idle_.empty()) {
      CURL* handle = idle_.back();
      idle_.pop_back();
      return handle;
    }
  }
  CURL* handle = api.easy_init();
  // The share stays with the handle through curl_easy_reset.
  if (CURLSH* share = SessionShare(api); handle != nullptr && share != nullptr) {
    api.easy_setopt(handle, CURLOPT_SHARE, share);
  }
  return handle;
}

void CurlTransport::Release(const CurlApi& api, CURL* handle) {
  {
    MutexLock lock(&mu_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back(handle);
      return;
    }
  }
  api.easy_cleanup(handle);
}

Status CurlTransport::Send(const CurlApi& api, CURL* h, const HttpRequest& request, Hop* hop,
                           bool* connect_failed) {
  api.easy_reset(h);  // keeps the live connections of the handle
  auto set = [&](CURLoption option, auto value) { api.easy_setopt(h, option, value); };
  set(CURLOPT_URL, hop->url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_USERAGENT, kUserAgent);
  set(CURLOPT_ACCEPT_ENCODING, "");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_MAXAGE_CONN, kMaxIdleConnectionSeconds);
  set(CURLOPT_CONNECTTIMEOUT, request.connect_timeout_seconds > 0
                                  ? static_cast<long>(request.connect_timeout_seconds)
                                  : kDefaultConnectTimeoutSeconds);
  hop->socket = -1;
  hop->tcp_up = false;
  hop->connected = false;
  // The watch needs to learn when the connection stands (libcurl 7.80 and
  // later); without that it would end slow answers too, so it is left off.
  if (request.connect_timeout_seconds <= 0 && SplitUrl(hop->url).scheme == "https" &&
      api.easy_setopt(h, CURLOPT_PREREQFUNCTION, &OnConnected) == CURLE_OK) {
    hop->handshake_limit = request.handshake_timeout;
    set(CURLOPT_PREREQDATA, hop);
    set(CURLOPT_SOCKOPTFUNCTION, &OnSocket);
    set(CURLOPT_SOCKOPTDATA, hop);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
    set(CURLOPT_XFERINFODATA, hop);
  }
  const char* ca_file = std::getenv("SSL_CERT_FILE");
  const char* ca_dir = std::getenv("SSL_CERT_DIR");
  if (ca_file != nullptr || ca_dir != nullptr) {
    set(CURLOPT_CAINFO, ca_file);
    set(CURLOPT_CAPATH, ca_dir);
  }
  UrlParts parts = SplitUrl(hop->url);
  std::string proxy = ProxyFor(parts);
  set(CURLOPT_PROXY, proxy.c_str());
  // A tunnelling proxy's own "200 Connection established" is no reply of
  // the service: keep it from the header callback.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (const char* no_proxy = Env("NO_PROXY", "no_proxy")) set(CURLOPT_NOPROXY, no_proxy);

  curl_slist* headers = api.slist_append(nullptr, "Expect:");
  for (const auto& [name, value] : request.headers) {
    if (name == "Authorization" && !hop->with_auth) continue;
    if (name == "Content-Type" && hop->method != request.method && !hop->with_body) continue;
    headers = api.slist_append(headers, (name + ": " + value).c_str());
  }
  set(CURLOPT_HTTPHEADER, headers);

  std::string_view body = hop->with_body ? std::string_view(request.body) : std::string_view();
  if (hop->method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (hop->method == "POST") {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, hop->with_body ? request.body.c_str() : "");  // never null
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else {
    hop->upload = body;
    set(CURLOPT_UPLOAD, 1L);
    set(CURLOPT_READFUNCTION, &OnUpload);
    set(CURLOPT_READDATA, hop);
    set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (hop->method != "PUT") set(CURLOPT_CUSTOMREQUEST, hop->method.c_str());
  }
  // A request that changes the service goes out on a new connection: on a
  // pooled one that the service has meanwhile closed, libcurl would silently
  // send it a second time, and a repeated creation orphans an instance.
  if (hop->method != "GET") set(CURLOPT_FRESH_CONNECT, 1L);
  set(CURLOPT_WRITEFUNCTION, &OnBody);
  set(CURLOPT_WRITEDATA, hop);
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_HEADERDATA, hop);
  char error[CURL_ERROR_SIZE] = {0};
  set(CURLOPT_ERRORBUFFER, error);

  CURLcode code = api.easy_perform(h);
  api.slist_free_all(headers);
  set(CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  set(CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  if (hop->too_large) {
    return Status::Error("the reply's body exceeds the limit of " + std::to_string(kMaxReplyBytes) +
                         " bytes (" + std::to_string(kMaxReplyBytes >> 20) +
                         " MiB) after decoding");
  }
  if (hop->headers_too_large || hop->trailers_too_large) {
    return Status::Error(std::string("the reply's ") +
                         (hop->headers_too_large ? "headers exceed" : "trailers exceed") +
                         " the limit of " + std::to_string(kMaxHeaderBytes) + " bytes (" +
                         std::to_string(kMaxHeaderBytes >> 10) + " KiB)");
  }
  if (hop->handshake_timed_out) {
    *connect_failed = true;
    return Status::Error("the TLS handshake did not complete within " +
                         std::to_string(hop->handshake_limit.count()) + " ms");
  }
  long status = 0;
  api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (IsTrailerLineOverflow(code, error)) {
    return Status::Error("a trailer line of the reply exceeds libcurl's limit of " +
                         std::to_string(kCurlMaxTrailerLine) + " bytes, or memory ran out");
  }
  if (code == CURLE_OK || (hop->final_headers && status != 0)) {
    if (status != 0) hop->status = status;
    return Status::Ok();  // a failure while reading the body keeps what was read
  }
  *connect_failed = code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_RESOLVE_HOST ||
                    code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT ||
                    code == CURLE_SSL_CONNECT_ERROR;
  // libcurl 7.x reports a header line past its own bound (CURL_MAX_HTTP_HEADER)
  // as running out of memory, with no message: say what it most likely was.
  if (code == CURLE_OUT_OF_MEMORY && error[0] == '\0' && !hop->final_headers) {
    return Status::Error("a header line of the reply exceeds libcurl's limit of " +
                         std::to_string(CURL_MAX_HTTP_HEADER) + " bytes, or memory ran out");
  }
  // libcurl's message may quote what the peer sent (a certificate's names).
  return Status::Error(
      ForError(error[0] != '\0' ? error : api.easy_strerror(code), kMaxShownCauseBytes));
}

bool IsRedirect(int64_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Status CurlTransport::Do(const HttpRequest& request, HttpResponse* response, bool* not_sent) {
  *not_sent = false;
  const CurlApi* api = nullptr;
  if (Status loaded = LoadCurl(&api); !loaded.ok()) return loaded;
  CURL* handle = Acquire(*api);
  if (handle == nullptr) return Status::Error("cannot create a libcurl handle");

  std::string origin = SplitUrl(request.url).host;
  Hop hop;
  hop.method = request.method;
  hop.url = request.url;
  hop.with_body = true;
  Status status;
  for (int redirects = 0;; ++redirects) {
    if (status = CheckRequestUrl(hop.url); !status.ok()) {
      if (redirects > 0) status = Status::Error("redirect to " + status.message());
      *not_sent = redirects == 0;
      break;
    }
    bool connect_failed = false;
    status = Send(*api, handle, request, &hop, &connect_failed);
    if (!status.ok()) {
      *not_sent = connect_failed && redirects == 0;
      break;
    }
    char* location = nullptr;
    api->easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
    if (!IsRedirect(hop.status) || location == nullptr) break;
    if (redirects == kMaxRedirects) {
      status = Status::Error("stopped after 10 redirects");
      break;
    }
    std::string next = location;
    if (hop.status != 307 && hop.status != 308) {
      hop.method = "GET";
      hop.with_body = false;
    }
    hop.url = next;
    hop.with_auth = SameHostOrSubdomain(SplitUrl(next).host, origin);
    hop.body.clear();
    hop.status = 0;
    hop.final_headers = false;
    hop.too_large = false;
    hop.header_bytes = hop.trailer_bytes = 0;
    hop.headers_too_large = hop.trailers_too_large = false;
  }
  if (status.ok()) {
    response->status = hop.status;
    response->body = std::move(hop.body);
  }
  Release(*api, handle);
  return status;
}

}  // namespace

HttpTransport& DefaultHttpTransport() {
  static CurlTransport* transport = new CurlTransport;  // never destroyed: used until exit
  return *transport;
}

}  // namespace mireval::service
