#include "provider/test_support.h"

#include <unistd.h>

#include <stdlib.h>

#include <algorithm>
#include <utility>

#include "common/log.h"

namespace mireval::provider {

namespace {

struct Shared {
  standin::ServiceStandin standin;
  Status started = standin.Start();
};

Shared& TheShared() {
  static Shared* shared = new Shared();  // never destroyed: used until exit
  return *shared;
}

}  // namespace

standin::ServiceStandin& SharedStandin() { return TheShared().standin; }

const Status& SharedStandinStarted() { return TheShared().started; }

void ResetStandin(standin::ServiceStandin* standin) {
  standin->ClearFaults();
  standin->ClearRequests();
  standin->SetReadsBeforeAddress(0);
  setenv("SSL_CERT_FILE", standin->ca_file().c_str(), 1);
}

standin::Fault Reply(const std::string& method, int status, std::optional<std::string> body,
                     int times) {
  standin::Fault f;
  f.method = method;
  f.times = times;
  f.status = status;
  f.body = std::move(body);
  return f;
}

int StandinTest::Requests(const std::string& method) const {
  int n = 0;
  for (const auto& r : standin_.requests()) n += r.method == method;
  return n;
}

}  // namespace mireval::provider
