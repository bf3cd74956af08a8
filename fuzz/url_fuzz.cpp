// Feeds arbitrary bytes to the request-URL rule and the display of URLs.
// Checks, besides memory safety: a shown URL never holds a control byte, is
// valid UTF-8 and bounded, and never shows the password of a user-info,
// whatever the password holds and whether or not the URL parses; an
// accepted URL holds none either; and libcurl, which makes the connection,
// reads the same scheme from an accepted URL and a loopback host wherever
// the rule judged the host loopback (so plain http can never leave the
// machine). libcurl is loaded at run time, as the program does; without it
// only the first checks run.

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/shown_text.h"
#include "service/url.h"

namespace {

using mireval::service::CheckRequestUrl;
using mireval::service::IsLoopbackHost;
using mireval::service::SplitUrl;
using mireval::service::UrlForDisplay;

// The URL functions of libcurl; all null when it cannot be loaded.
struct UrlApi {
  CURLU* (*url)() = nullptr;
  void (*cleanup)(CURLU*) = nullptr;
  CURLUcode (*set)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
  CURLUcode (*get)(const CURLU*, CURLUPart, char**, unsigned int) = nullptr;
  void (*free)(void*) = nullptr;
};

const UrlApi& Api() {
  static UrlApi api = [] {
    UrlApi a;
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return a;
    a.url = reinterpret_cast<decltype(a.url)>(dlsym(lib, "curl_url"));
    a.cleanup = reinterpret_cast<decltype(a.cleanup)>(dlsym(lib, "curl_url_cleanup"));
    a.set = reinterpret_cast<decltype(a.set)>(dlsym(lib, "curl_url_set"));
    a.get = reinterpret_cast<decltype(a.get)>(dlsym(lib, "curl_url_get"));
    a.free = reinterpret_cast<decltype(a.free)>(dlsym(lib, "curl_free"));
    if (!a.url || !a.cleanup || !a.set || !a.get || !a.free) return UrlApi{};
    return a;
  }();
  return api;
}

bool HasControlByte(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// libcurl's reading of `part` of `url`; false when it refuses the URL.
bool CurlPart(const std::string& url, CURLUPart part, std::string* out) {
  const UrlApi& api = Api();
  CURLU* handle = api.url();
  if (handle == nullptr) return false;
  bool ok = api.set(handle, CURLUPART_URL, url.c_str(),
                    CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) == CURLUE_OK;
  char* value = nullptr;
  ok = ok && api.get(handle, part, &value, 0) == CURLUE_OK;
  if (ok) *out = Lower(value);
  if (value != nullptr) api.free(value);
  api.cleanup(handle);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string url(reinterpret_cast<const char*>(data), size);
  std::string shown = UrlForDisplay(url);
  if (HasControlByte(shown)) std::abort();
  if (mireval::service::FirstNonUtf8Byte(shown) != std::string::npos) std::abort();
  if (shown.size() > mireval::service::kMaxShownUrlBytes + 32) std::abort();
  std::string around = url;
  around.erase(std::remove(around.begin(), around.end(), '@'), around.end());
  std::string with_password = "https://u:S3CR3T" + around + "@h/";
  if (UrlForDisplay(with_password).find("S3CR3T") != std::string::npos) std::abort();
  if (!CheckRequestUrl(url).ok()) return 0;
  if (HasControlByte(url)) std::abort();
  if (Api().url == nullptr) return 0;

  mireval::service::UrlParts ours = SplitUrl(url);
  std::string scheme, host;
  if (!CurlPart(url, CURLUPART_SCHEME, &scheme) || !CurlPart(url, CURLUPART_HOST, &host)) {
    return 0;  // libcurl refuses it: the request fails, nothing is sent
  }
  if (scheme != ours.scheme) std::abort();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (IsLoopbackHost(ours.host) && !IsLoopbackHost(host)) std::abort();
  return 0;
}
