#include "service/client.h"

#include <cctype>
#include <chrono>
#include <thread>

#include "common/log.h"
#include "common/stdout.h"
#include "service/pseudo_uuid.h"
#include "service/shown_text.h"
#include "service/url.h"

namespace mireval::service {
namespace {

constexpr const char* kContentType = "text/xml; charset=utf-8";
constexpr size_t kMaxQuotedBytes = 200;

std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v =
        uint32_t{uint8_t(in[i])} << 16 | uint32_t{uint8_t(in[i + 1])} << 8 | uint8_t(in[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  if (size_t rest = in.size() - i; rest > 0) {
    uint32_t v = uint32_t{uint8_t(in[i])} << 16;
    if (rest == 2) v |= uint32_t{uint8_t(in[i + 1])} << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// "Post", "Get", "Put": the method as it starts the error text.
std::string MethodTitle(const std::string& method) {
  std::string out = method.substr(0, 1);
  for (size_t i = 1; i < method.size(); ++i) out.push_back(char(std::tolower(method[i])));
  return out;
}

// Decodes `reply->body` into `record`, noting what it held; decoding errors
// are no errors of the request.
template <typename Record>
void DecodeReply(ServiceReply* reply, Record* record) {
  std::vector<std::string> stored;
  reply->instance = DecodeInstance(reply->body, record, &stored).ok();
  // Runs even when decoding failed, because elements stored before the error still count: a reply
  // can have instance false and id_present true.
  for (const std::string& element : stored) reply->id_present |= element == "id";
}

// Sends one request of `client` and returns the reply, or the logged error.
Result<ServiceReply> Exchange(const MirevalClient& client, const std::string& method,
                              const std::string& path, std::string body, bool content_type) {
  std::string base = ServiceBaseUrl(client.Endpoint);
  HttpRequest request;
  request.method = method;
  request.url = base + path;
  request.body = std::move(body);
  request.connect_timeout_seconds = client.Timeout;
  if (content_type) request.headers.emplace_back("Content-Type", kContentType);
  request.headers.emplace_back("Authorization",
                               "Basic " + Base64(client.Username + ":" + client.Password));

  std::string prefix = MethodTitle(method) + " " + UrlForDisplay(request.url) + ": ";
  if (Status allowed = CheckRequestUrl(base); !allowed.ok()) {
    std::string text = BoundedError(prefix + "endpoint " + allowed.message());
    Log(text);
    return Status::Error(text);
  }
  HttpTransport& transport =
      client.transport != nullptr ? *client.transport : DefaultHttpTransport();
  HttpResponse response;
  // Counted unsigned: MaxRetries may be the largest int64_t, and the number
  // of attempts is one more.
  const uint64_t retries = client.MaxRetries > 0 ? static_cast<uint64_t>(client.MaxRetries) : 0;
  for (uint64_t retried = 0;; ++retried) {
    bool not_sent = false;
    Status status = transport.Do(request, &response, &not_sent);
    if (status.ok()) break;
    std::string text = BoundedError(prefix + status.message());
    if (!not_sent || retried >= retries) {
      Log(text);
      return Status::Error(text);
    }
    Log("[WARN] " + text + " (retrying, attempt " + std::to_string(retried + 2) + " of " +
        std::to_string(retries + 1) + ")");
    std::this_thread::sleep_for(client.retry_pause);
  }
  ServiceReply reply;
  reply.status = response.status;
  reply.body = std::move(response.body);
  reply.method = method;
  reply.url = UrlForDisplay(request.url);
  return reply;
}

// `text` escaped as errors show it, cut to at most kMaxQuotedBytes at a
// character boundary (marked by "..."), so a service's text can neither
// flood, split a line nor steer the terminal.
std::string Quoted(std::string_view text) {
  EscapedPrefix shown = EscapeForError(text, kMaxQuotedBytes);
  return "\"" + shown.text + (shown.omitted > 0 ? "...\"" : "\"");
}

}  // namespace

std::string ReplyContext(const ServiceReply& reply) {
  std::string context = " (" + reply.method + " " + reply.url;
  if (std::string said = ServiceErrorText(reply.body); !said.empty()) {
    context += "; the service says " + Quoted(said);
  }
  context += ")";
  if (reply.status == 401 || reply.status == 403) context += "; check username and password";
  return context;
}

Result<ServiceReply> MirevalClient::CreateInstance(InstancePost* post) const {
  if (post->Name.empty()) post->Name = pseudo_uuid();
  std::string document = EncodeInstancePost(*post);
  Log(ForLog(document));
  Result<ServiceReply> reply = Exchange(*this, "POST", "instances.xml", document, true);
  if (!reply.ok()) return reply;
  Log(ForLog(reply->body));
  DecodeReply(&*reply, post);
  Log("New instance Id: " + ForLog(post->Id));
  Log("New instance name: " + ForLog(post->Name));
  return reply;
}

Result<ServiceReply> MirevalClient::ReadInstance(const std::string& id, InstanceGet* get) const {
  Log("[INFO] Reading data for instance: " + ForLog(id));
  Result<ServiceReply> reply =
      Exchange(*this, "GET", "instances/" + EscapePathSegment(id) + ".xml", "", true);
  if (!reply.ok()) return reply;
  Log("[INFO] Data read for instance: " + ForLog(reply->body));
  DecodeReply(&*reply, get);
  Log("[INFO] Instance Id: " + ForLog(get->Id));
  Log("[INFO] Instance external ip: " + ForLog(get->ExternalIpAddress));
  Log("[INFO] Instance internal ip: " + ForLog(get->InternalIpAddress));
  return reply;
}

Result<ServiceReply> MirevalClient::DeleteInstance(const std::string& id) const {
  Log("[INFO] Terminating instance: " + ForLog(id));
  Result<ServiceReply> reply =
      Exchange(*this, "PUT", "instances/" + EscapePathSegment(id) + "/stop.xml", "", false);
  if (!reply.ok()) return reply;
  WriteStdout(reply->body + "\n");
  InstanceGet stopped;
  DecodeReply(&*reply, &stopped);
  Log("[INFO] Deleted instance " + ForLog(stopped.Id));
  Log("[INFO]     instance name: " + ForLog(stopped.Name));
  Log("[INFO]     instance status: " + ForLog(stopped.Status));
  return reply;
}

}  // namespace mireval::service
