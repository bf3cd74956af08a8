#ifndef MIREVAL_TESTS_SERVICE_TLS_FAKE_H_
#define MIREVAL_TESTS_SERVICE_TLS_FAKE_H_

// A TLS 1.3 server on 127.0.0.1 that records, per connection, whether the
// client offered an earlier session and whether the handshake resumed it:
// what the stand-in cannot show. Each connection is served on its own
// thread, so one held answer does not stop the others. Ignores SIGPIPE in
// the process.

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_servers.h"

namespace mireval::service {

// A throw-away self-signed certificate, by default for 127.0.0.1 and
// localhost, made with the openssl command in a temporary directory removed
// on destruction. It serves as its own trust root (the file SSL_CERT_FILE
// names). `subject` is UTF-8 (it must hold no single quote); an empty
// `alt_names` leaves the subject's common name as the only name.
class SelfSignedCertificate {
 public:
  explicit SelfSignedCertificate(const std::string& subject = "/CN=127.0.0.1",
                                 const std::string& alt_names = "IP:127.0.0.1,DNS:localhost") {
    char pattern[] = "/tmp/mireval-tls-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    const std::string script =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -utf8 "
        "-subj '" +
        subject + "' " + (alt_names.empty() ? "" : "-addext subjectAltName=" + alt_names) +
        " -keyout '" + key_file() + "' -out '" + cert_file() + "' >/dev/null 2>&1";
    ok_ = std::system(script.c_str()) == 0;
  }
  ~SelfSignedCertificate() {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  SelfSignedCertificate(const SelfSignedCertificate&) = delete;
  SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;

  bool ok() const { return ok_; }
  std::string cert_file() const { return dir_ + "/cert.pem"; }
  std::string key_file() const { return dir_ + "/key.pem"; }

 private:
  std::string dir_;
  bool ok_ = false;
};

// What one accepted connection showed.
struct TlsHandshake {
  bool offered = false;      // the client hello carried a session to resume
  bool resumed = false;      // the handshake resumed it
  bool completed = false;    // the handshake completed
  std::string request_line;  // the request's first line; empty when none came
};

// Serves HTTPS with `certificate` (which must outlive it): each request gets
// the whole reply `answer(request_line)` returns (status line, headers,
// body), then its connection is closed; an empty answer resets the
// connection instead. `answer` runs on the connection's thread and may block. Session tickets are
// issued as OpenSSL does by default, so a client that keeps them can resume.
class TlsSessionServer {
 public:
  using Answer = std::function<std::string(const std::string& request_line)>;

  TlsSessionServer(const SelfSignedCertificate& certificate, Answer answer)
      : ctx_(SSL_CTX_new(TLS_server_method())), answer_(std::move(answer)) {
    signal(SIGPIPE, SIG_IGN);  // a client may close before the server's last write
    SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
    SSL_CTX_set_client_hello_cb(ctx_, &OnClientHello, nullptr);
    ok_ = SSL_CTX_use_certificate_chain_file(ctx_, certificate.cert_file().c_str()) == 1 &&
          SSL_CTX_use_PrivateKey_file(ctx_, certificate.key_file().c_str(), SSL_FILETYPE_PEM) == 1;
    thread_ = std::thread([this] { Serve(); });
  }
  ~TlsSessionServer() {
    stop_ = true;
    thread_.join();
    for (std::thread& t : connections_) t.join();
    SSL_CTX_free(ctx_);
  }
  TlsSessionServer(const TlsSessionServer&) = delete;
  TlsSessionServer& operator=(const TlsSessionServer&) = delete;

  bool ok() const { return ok_; }
  int port() const { return listener_.port(); }
  std::string url(const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(port()) + "/";
  }

  // Every connection so far, in the order their requests (or failures) came.
  std::vector<TlsHandshake> handshakes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return handshakes_;
  }
  // Waits up to 10 s until `n` connections have been recorded (their
  // requests read, or their handshakes failed); false on time-out.
  bool WaitForHandshakes(size_t n) const {
    std::unique_lock<std::mutex> lock(mu_);
    return recorded_.wait_for(lock, std::chrono::seconds(10),
                              [&] { return handshakes_.size() >= n; });
  }

 private:
  static int OnClientHello(SSL* ssl, int*, void*) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    auto* seen = static_cast<TlsHandshake*>(SSL_get_app_data(ssl));
    seen->offered |= SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_psk, &data, &size) == 1;
    return SSL_CLIENT_HELLO_SUCCESS;
  }

  void Serve() {
    for (int fd; (fd = listener_.Accept(stop_)) >= 0;) {
      connections_.emplace_back([this, fd] { ServeConnection(fd); });
    }
  }

  void ServeConnection(int fd) {
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    TlsHandshake seen;
    SSL* ssl = SSL_new(ctx_);
    SSL_set_app_data(ssl, &seen);
    SSL_set_fd(ssl, fd);
    seen.completed = SSL_accept(ssl) == 1;
    seen.resumed = seen.completed && SSL_session_reused(ssl) == 1;
    std::string request = seen.completed ? ReadRequest(ssl) : "";
    seen.request_line = request.substr(0, request.find("\r\n"));
    Record(seen);
    if (!request.empty()) {
      std::string reply = answer_(seen.request_line);
      if (reply.empty()) {
        linger reset{1, 0};  // close with RST, without a TLS close
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      } else {
        SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
        SSL_shutdown(ssl);
      }
    }
    SSL_free(ssl);
    ERR_clear_error();
    close(fd);
  }

  // The request's head and its body (by Content-Length).
  static std::string ReadRequest(SSL* ssl) {
    std::string request;
    for (char buffer[4096]; request.size() < RequestSize(request);) {
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) return "";
      request.append(buffer, static_cast<size_t>(n));
    }
    return request;
  }

  void Record(const TlsHandshake& seen) {
    std::lock_guard<std::mutex> lock(mu_);
    handshakes_.push_back(seen);
    recorded_.notify_all();
  }

  SSL_CTX* ctx_;
  const Answer answer_;
  bool ok_ = false;
  Listener listener_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> connections_;  // touched by the serving thread only, then joined
  mutable std::mutex mu_;
  mutable std::condition_variable recorded_;
  std::vector<TlsHandshake> handshakes_;  // guarded by mu_
  std::thread thread_;
};

}  // namespace mireval::service

#endif  // MIREVAL_TESTS_SERVICE_TLS_FAKE_H_
