#ifndef MIREVAL_TOOLS_SERVICE_STANDIN_STANDIN_H_
#define MIREVAL_TOOLS_SERVICE_STANDIN_STANDIN_H_

// A local stand-in of the cloud service's instance API, over real HTTPS, for
// tests and demonstrations. It serves
//   POST /instances.xml          create: decodes the posted instance
//                                document, hands out "i-00000001", ... and
//                                answers 201 with the new instance (status
//                                "pending");
//   GET  /instances/ID.xml       read: 200 with the instance; its external
//                                and internal addresses appear from read
//                                number reads_before_address + 1 on (status
//                                "running"), a stopped instance has none;
//   PUT  /instances/ID/stop.xml  stop: 200 with the instance, status
//                                "stopped";
// unknown identifiers get 404 with an <error> document, wrong or missing
// Basic credentials 401, anything else 404. Replies are documents with an
// XML declaration and hyphenated element names.
//
// Usage:
//   ServiceStandin standin;            // options: credentials, reads
//   ASSERT_TRUE(standin.Start().ok()); // 127.0.0.1, a free port
//   setenv("SSL_CERT_FILE", standin.ca_file().c_str(), 1);
//   client.Endpoint = standin.url();   // "https://127.0.0.1:PORT/"
//   standin.AddFault(Fault().Method("POST").Times(1).Status(500));
//   ... standin.requests(), standin.connections() ...
//
// Start() makes a throw-away CA and a server certificate for 127.0.0.1, ::1
// and localhost (with the openssl command, in a temporary directory that
// Stop() removes) and ignores SIGPIPE in the process. All methods are
// thread-safe; the server answers requests on its own threads.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/status.h"

namespace mireval::standin {

struct StandinOptions {
  std::string username = "user";
  std::string password = "secret";
  // Reads of an instance answered without addresses before the first read
  // that carries them; below 0: never any address.
  int reads_before_address = 0;
  // Port on 127.0.0.1; 0 picks a free one.
  int port = 0;
};

// A request as the stand-in received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent (percent escapes kept)
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;

  // The value of the first header named `name` (case ignored), or nullopt.
  std::optional<std::string> Header(const std::string& name) const;
};

// A scripted misbehaviour. Faults are consulted in the order added; the
// first one that matches a request and has uses left applies to it. Built
// with the chainable setters: Fault().Method("POST").Times(1).Status(500).
struct Fault {
  std::string method;                  // "POST", "GET" or "PUT"; empty: every request
  int times = -1;                      // requests it applies to; below 0: all of them
  std::chrono::milliseconds delay{0};  // wait before answering
  bool drop = false;                   // close the connection without any answer
  int status = 0;                      // answer with this status (0: the normal one)
  bool omit_id = false;                // leave the id element out of the instance document
  std::optional<std::string> body;     // answer with exactly this body
  // Sent as the Location header (with status 302 unless `status` is set).
  std::optional<std::string> location;

  Fault& Method(std::string m) {
    method = std::move(m);
    return *this;
  }
  Fault& Times(int n) {
    times = n;
    return *this;
  }
  Fault& Delay(std::chrono::milliseconds d) {
    delay = d;
    return *this;
  }
  Fault& Drop() {
    drop = true;
    return *this;
  }
  Fault& Status(int s) {
    status = s;
    return *this;
  }
  Fault& OmitId() {
    omit_id = true;
    return *this;
  }
  Fault& Body(std::string b) {
    body = std::move(b);
    return *this;
  }
  Fault& Location(std::string l) {
    location = std::move(l);
    return *this;
  }
};

// One instance as the stand-in keeps it.
struct StandinInstance {
  std::string id;
  std::string name;
  std::string software_id;
  std::string status;  // "pending", "running" or "stopped"
  int reads = 0;
  std::string external_ip_address;  // given at creation, shown when due
  std::string internal_ip_address;
};

class ServiceStandin {
 public:
  explicit ServiceStandin(StandinOptions options = {});
  ~ServiceStandin();  // stops
  ServiceStandin(const ServiceStandin&) = delete;
  ServiceStandin& operator=(const ServiceStandin&) = delete;

  // Makes the certificates, binds and serves in the background.
  // REQUIRES: not started.
  Status Start();
  // Stops serving and removes the certificates. Idempotent.
  void Stop();

  int port() const;
  std::string url() const;      // "https://127.0.0.1:PORT/"
  std::string ca_file() const;  // PEM of the throw-away CA

  void AddFault(Fault fault);
  void ClearFaults();
  // Changes reads_before_address for later reads.
  void SetReadsBeforeAddress(int reads);

  std::vector<RecordedRequest> requests() const;
  void ClearRequests();
  // Connections accepted since Start().
  int connections() const;
  // The instance with identifier `id`, if any.
  std::optional<StandinInstance> instance(const std::string& id) const;
  size_t instance_count() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mireval::standin

#endif  // MIREVAL_TOOLS_SERVICE_STANDIN_STANDIN_H_
