#include "standin.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "common/thread_annotations.h"
#include "common/thread_group.h"
#include "service/records.h"

namespace mireval::standin {
namespace {

// An idle keep-alive connection holds its server thread until the client
// sends again or the timeout passes; the plug-in keeps up to 100 of them.
constexpr time_t kKeepAliveSeconds = 30;
// Connections the kernel holds for the accept loop: room for a burst of
// every parallel operation opening its own.
constexpr int kListenBacklog = 1024;

// The unsigned char parameter matters: std::tolower is undefined for negative values, which plain
// char can hold for bytes above 127.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Base64(const std::string& in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t v = uint32_t{static_cast<uint8_t>(in[i])} << 16;
    if (i + 1 < in.size()) v |= uint32_t{static_cast<uint8_t>(in[i + 1])} << 8;
    if (i + 2 < in.size()) v |= static_cast<uint8_t>(in[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < in.size() ? kAlphabet[v & 63] : '=');
  }
  return out;
}

// Only `text` is escaped; `name` is written as it is and so has to be a valid element name.
void AppendElement(const char* name, const std::string& text, std::string* out) {
  *out += std::string("<") + name + ">";
  service::AppendEscapedXmlText(text, out);
  *out += std::string("</") + name + ">";
}

// Without addresses the two elements are left out entirely rather than written empty, and the same
// goes for an omitted id.
std::string InstanceDocument(const StandinInstance& instance, bool with_addresses, bool omit_id) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<instance>";
  if (!omit_id) AppendElement("id", instance.id, &out);
  AppendElement("name", instance.name, &out);
  AppendElement("status", instance.status, &out);
  AppendElement("software-id", instance.software_id, &out);
  if (with_addresses) {
    AppendElement("external-ip-address", instance.external_ip_address, &out);
    AppendElement("internal-ip-address", instance.internal_ip_address, &out);
  }
  return out + "</instance>\n";
}

std::string ErrorDocument(const std::string& message) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<error>";
  service::AppendEscapedXmlText(message, &out);
  return out + "</error>\n";
}

// Makes ca.pem, server.pem and server.key in `dir` with the openssl command.
Status MakeCertificates(const std::string& dir) {
  const std::string ext = dir + "/server.ext";
  FILE* f = std::fopen(ext.c_str(), "w");
  if (f == nullptr) return Status::Error("cannot write " + ext);
  std::fputs(
      "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
      "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n",
      f);
  std::fclose(f);
  // Opens a single quote that each use closes: with dir "/tmp/x", q + "ca.key'" becomes
  // '/tmp/x/ca.key'. This relies on `dir` containing no single quote.
  const std::string q = "'" + dir + "/";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
  // Three steps joined by &&, so the first failure decides the exit status: a self-signed CA, a
  // server key with its signing request, then the server certificate signed by that CA. The keys
  // are left unencrypted so that the server can load them without a passphrase.
  const std::string script =
      "openssl req -x509" + ec + " -keyout " + q + "ca.key' -out " + q +
      "ca.pem' -days 2 -subj '/CN=mireval stand-in CA' -addext "
      "basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign && "
      "openssl req" +
      ec + " -keyout " + q + "server.key' -out " + q +
      "server.csr' -subj '/CN=127.0.0.1' && "
      "openssl x509 -req -in " +
      q + "server.csr' -CA " + q + "ca.pem' -CAkey " + q +
      "ca.key' -set_serial 2 -days 2 -extfile " + q + "server.ext' -out " + q + "server.pem'";
  // The parentheses make the redirection cover all three commands, not just the last.
  if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0) {
    return Status::Error("openssl could not make the stand-in's certificates");
  }
  return Status::Ok();
}

// The server's task queue: every accepted connection is served on a thread
// of its own at once, so connections the client keeps idle never hold back
// a new one (a fixed pool would queue the new connection, and its TLS
// handshake, until an idle one times out). Counts the connections.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(std::atomic<int>* count) : count_(count) {}
  ~ThreadPerConnection() override { threads_.Wait(); }

  void enqueue(std::function<void()> fn) override {
    count_->fetch_add(1);
    Status started = threads_.Start(fn);
    if (!started.ok()) fn();  // no thread to spare: serve it on the accept loop
  }
  // Waits for every connection's thread; the server has stopped accepting.
  void shutdown() override { threads_.Wait(); }

 private:
  std::atomic<int>* count_;
  ThreadGroup threads_;
};

}  // namespace

// Names are compared without regard to case. If a header was recorded more than once, the first
// entry wins; nullopt means absent, as opposed to present with an empty value.
std::optional<std::string> RecordedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (Lower(key) == Lower(name)) return value;
  }
  return std::nullopt;
}

class ServiceStandin::Impl {
 public:
  explicit Impl(StandinOptions options) : options_(std::move(options)) {}

  Status Start();
  void Stop();
  void Handle(const httplib::Request& req, httplib::Response& res, const std::string& kind);

  // Constant after Start().
  StandinOptions options_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::atomic<bool> loop_ended_{false};  // set by thread_ as its loop returns
  std::string dir_;
  int port_ = 0;
  int listener_ = -1;  // the server's listening socket, as it was created
  // Atomic because the server's threads raise it without holding mu_.
  std::atomic<int> connections_{0};

  mutable Mutex mu_;
  int reads_before_address_ GUARDED_BY(mu_) = 0;
  // Searched in order of insertion. Used-up entries stay in the list until ClearFaults().
  std::vector<Fault> faults_ GUARDED_BY(mu_);
  std::vector<RecordedRequest> requests_ GUARDED_BY(mu_);
  std::map<std::string, StandinInstance> instances_ GUARDED_BY(mu_);
  int next_id_ GUARDED_BY(mu_) = 1;
  std::set<int> connection_fds_ GUARDED_BY(mu_);  // sockets that carried a request

 private:
  std::optional<Fault> TakeFault(const std::string& method) EXCLUDES(mu_);
  // The normal answer.
  void Answer(const httplib::Request& req, const std::string& kind, bool omit_id, int* status,
              std::string* body) REQUIRES(mu_);
};

Status ServiceStandin::Impl::Start() {
  signal(SIGPIPE, SIG_IGN);
  {
    MutexLock lock(&mu_);
    reads_before_address_ = options_.reads_before_address;
  }
  char pattern[] = "/tmp/mireval-standin-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return Status::Error("cannot make a temporary directory");
  dir_ = pattern;
  if (Status made = MakeCertificates(dir_); !made.ok()) return made;
  server_ = std::make_unique<httplib::SSLServer>((dir_ + "/server.pem").c_str(),
                                                 (dir_ + "/server.key").c_str());
  if (!server_->is_valid()) return Status::Error("the stand-in's TLS set-up failed");
  server_->new_task_queue = [this] { return new ThreadPerConnection(&connections_); };
  // Called for the listening socket only, before it is bound. Accepted
  // sockets inherit TCP_NODELAY: without it every reply waits for the
  // client's delayed acknowledgement.
  server_->set_socket_options([this](int sock) {
    listener_ = sock;
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  });
  server_->set_keep_alive_max_count(1000000);
  server_->set_keep_alive_timeout(kKeepAliveSeconds);
  auto route = [this](const char* kind) {
    return [this, kind](const httplib::Request& req, httplib::Response& res) {
      Handle(req, res, kind);
    };
  };
  server_->Post(R"(/instances\.xml)", route("create"));
  server_->Get(R"(/instances/([^/]*)\.xml)", route("read"));
  server_->Put(R"(/instances/([^/]*)/stop\.xml)", route("stop"));
  server_->Post(".*", route("other"));
  server_->Get(".*", route("other"));
  server_->Put(".*", route("other"));
  server_->Delete(".*", route("other"));
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", options_.port)) {
    port_ = options_.port;
  } else {
    port_ = -1;
  }
  if (port_ <= 0) return Status::Error("the stand-in cannot listen on 127.0.0.1");
  // The server listens with a backlog of 5, which a burst of parallel
  // connections overflows (each one lost then costs the client a SYN
  // retransmission of a second or more); listening again sets a larger one.
  if (listener_ < 0 || ::listen(listener_, kListenBacklog) != 0) {
    return Status::Error("the stand-in cannot widen its listen backlog");
  }
  loop_ended_ = false;
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    loop_ended_ = true;
  });
  // The server's stop() does nothing until its loop runs: a Stop() that came
  // earlier would leave the loop accepting for ever and the join hanging.
  // Returning only once the loop runs (or has ended) makes every later Stop()
  // effective.
  while (!server_->is_running() && !loop_ended_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server_->is_running()) {
    thread_.join();
    return Status::Error("the stand-in's server did not start");
  }
  return Status::Ok();
}

// May be called repeatedly, or after a failed Start(): each step checks whether there is anything
// to do. The order matters, as the server may be destroyed only after the thread running its loop
// has been joined.
void ServiceStandin::Impl::Stop() {
  if (server_ != nullptr) server_->stop();
  // Idle keep-alive connections would hold the server's workers (and so
  // this call) until they time out: end them now. A descriptor is only
  // touched while it is still a socket on our port, as it may have been
  // closed and reused since.
  std::set<int> fds;
  {
    MutexLock lock(&mu_);
    // Swapping empties the shared set and keeps the lock short; workers need mu_ to finish their
    // requests.
    fds.swap(connection_fds_);
  }
  for (int fd : fds) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // Shutting down wakes the worker blocked on the socket but leaves the descriptor open, because
    // closing it is the server's job.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
        local.sin_family == AF_INET && ntohs(local.sin_port) == port_) {
      ::shutdown(fd, SHUT_RDWR);
    }
  }
  if (thread_.joinable()) thread_.join();
  server_.reset();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }
}

// Returns a copy of the first fault that applies. An empty method matches any request; a positive
// `times` is counted down, zero means used up, and a negative value is left alone so the fault
// keeps applying. With times = 2, two matching requests get it and the third moves on to later
// entries.
std::optional<Fault> ServiceStandin::Impl::TakeFault(const std::string& method) {
  MutexLock lock(&mu_);
  for (Fault& fault : faults_) {
    if (fault.times == 0 || (!fault.method.empty() && fault.method != method)) continue;
    if (fault.times > 0) --fault.times;
    return fault;
  }
  return std::nullopt;
}

void ServiceStandin::Impl::Handle(const httplib::Request& req, httplib::Response& res,
                                  const std::string& kind) {
  {
    // Recording comes before the fault is taken, so delayed and dropped requests show up in
    // requests() as well.
    MutexLock lock(&mu_);
    RecordedRequest record{req.method, req.target, {}, req.body};
    for (const auto& [name, value] : req.headers) {
      // The server adds these itself; they were not sent.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT") {
        continue;
      }
      record.headers.emplace_back(name, value);
    }
    requests_.push_back(std::move(record));
    // Being a set, it keeps one entry for a connection that carries many requests.
    connection_fds_.insert(SSL_get_fd(req.ssl));
  }
  // Without a match, a default Fault takes its place, so the code below needs no separate path.
  Fault fault = TakeFault(req.method).value_or(Fault{});
  // Sleeps without holding mu_, so other requests and the accessors carry on meanwhile.
  if (fault.delay.count() > 0) std::this_thread::sleep_for(fault.delay);
  if (fault.drop) {
    ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);  // the reply then goes nowhere
    return;
  }
  int status = 200;
  std::string body;
  {
    MutexLock lock(&mu_);
    // The normal answer is worked out even if the fault replaces it, so its effects remain: a
    // create answered with a faulty status still adds the instance. Only a dropped request skips
    // this.
    Answer(req, kind, fault.omit_id, &status, &body);
  }
  if (fault.location.has_value()) {
    res.set_header("Location", *fault.location);
    status = 302;
  }
  // Applied after the redirect so that an explicit status wins: a location alone gives 302, a
  // location with status 307 gives 307.
  if (fault.status != 0) status = fault.status;
  if (fault.body.has_value()) body = *fault.body;
  res.status = status;
  res.set_content(body, "application/xml");
}

void ServiceStandin::Impl::Answer(const httplib::Request& req, const std::string& kind,
                                  bool omit_id, int* status, std::string* body) {
  // Credentials are checked before the route, so a wrong login gets 401 even for an unknown path.
  std::string expected = "Basic " + Base64(options_.username + ":" + options_.password);
  if (req.get_header_value("Authorization") != expected) {
    *status = 401;
    *body = ErrorDocument("wrong or missing credentials");
    return;
  }
  if (kind == "create") {
    service::InstancePost post;
    if (!service::DecodeInstance(req.body, &post).ok()) {
      *status = 400;
      *body = ErrorDocument("the body is no instance document");
      return;
    }
    // Numbers are used up only by documents that decode. The first instance is "i-00000001"; even
    // the largest int needs just 13 bytes with its terminator.
    int n = next_id_++;
    char id[16];
    std::snprintf(id, sizeof id, "i-%08d", n);
    // Positional initialisation, so the values must follow the field order of StandinInstance. The
    // last address byte runs from 1 to 250: n = 1 gives 2, n = 250 gives 1, and n = 251 repeats 2.
    StandinInstance instance{id,
                             post.Name,
                             post.SoftwareId,
                             "pending",
                             0,
                             "203.0.113." + std::to_string(n % 250 + 1),
                             "10.0.0." + std::to_string(n % 250 + 1)};
    instances_[id] = instance;
    *status = 201;
    *body = InstanceDocument(instance, false, omit_id);
    return;
  }
  // The catch-all pattern captures no id, so it goes straight to the not-found answer.
  auto found = kind == "other" ? instances_.end() : instances_.find(req.matches[1].str());
  if (found == instances_.end()) {
    *status = 404;
    *body = ErrorDocument("no such instance");
    return;
  }
  StandinInstance& instance = found->second;
  bool addressed = false;
  if (kind == "stop") {
    instance.status = "stopped";
  } else if (instance.status != "stopped") {
    ++instance.reads;
    // The read is counted first. With a setting of 0 the first read shows addresses (1 > 0); with
    // 2, reads one and two say "pending" and the third says "running".
    addressed = reads_before_address_ >= 0 && instance.reads > reads_before_address_;
    instance.status = addressed ? "running" : "pending";
  }
  *body = InstanceDocument(instance, addressed, omit_id);
}

ServiceStandin::ServiceStandin(StandinOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}
// Repeats harmlessly after an explicit Stop().
ServiceStandin::~ServiceStandin() { Stop(); }

Status ServiceStandin::Start() { return impl_->Start(); }
void ServiceStandin::Stop() { impl_->Stop(); }
// 0 before Start(), -1 if binding failed.
int ServiceStandin::port() const { return impl_->port_; }
std::string ServiceStandin::url() const {
  return "https://127.0.0.1:" + std::to_string(impl_->port_) + "/";
}
// The file exists only between a successful Start() and Stop(), which deletes its directory.
std::string ServiceStandin::ca_file() const { return impl_->dir_ + "/ca.pem"; }

// Added at the end, so an earlier fault matching the same method is used up first.
void ServiceStandin::AddFault(Fault fault) {
  MutexLock lock(&impl_->mu_);
  impl_->faults_.push_back(std::move(fault));
}
void ServiceStandin::ClearFaults() {
  MutexLock lock(&impl_->mu_);
  impl_->faults_.clear();
}
// Takes effect on existing instances at their next read: one that is running after 3 reads returns
// to "pending" if the setting becomes 5.
void ServiceStandin::SetReadsBeforeAddress(int reads) {
  MutexLock lock(&impl_->mu_);
  impl_->reads_before_address_ = reads;
}
// Returns a copy, which the caller can inspect while further requests are being recorded.
std::vector<RecordedRequest> ServiceStandin::requests() const {
  MutexLock lock(&impl_->mu_);
  return impl_->requests_;
}
// Leaves the connection count and the set of open sockets untouched.
void ServiceStandin::ClearRequests() {
  MutexLock lock(&impl_->mu_);
  impl_->requests_.clear();
}
int ServiceStandin::connections() const { return impl_->connections_.load(); }
std::optional<StandinInstance> ServiceStandin::instance(const std::string& id) const {
  MutexLock lock(&impl_->mu_);
  auto found = impl_->instances_.find(id);
  if (found == impl_->instances_.end()) return std::nullopt;
  return found->second;
}
// Instances are not removed, so stopped ones count too.
size_t ServiceStandin::instance_count() const {
  MutexLock lock(&impl_->mu_);
  return impl_->instances_.size();
}

}  // namespace mireval::standin
