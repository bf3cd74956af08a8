// service-standin: serves the stand-in of the cloud service on 127.0.0.1
// until SIGTERM or SIGINT. Prints one line, "URL CA_FILE", once it listens.
// Options: --port N, --username U, --password P, --reads-before-address N.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "standin.h"

int main(int argc, char** argv) {
  mireval::standin::StandinOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--port") {
      options.port = std::atoi(argv[i + 1]);
    } else if (flag == "--username") {
      options.username = argv[i + 1];
    } else if (flag == "--password") {
      options.password = argv[i + 1];
    } else if (flag == "--reads-before-address") {
      options.reads_before_address = std::atoi(argv[i + 1]);
    } else {
      std::fprintf(stderr, "service-standin: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before any thread starts

  mireval::standin::ServiceStandin standin(options);
  mireval::Status started = standin.Start();
  if (!started.ok()) {
    std::fprintf(stderr, "service-standin: %s\n", started.message().c_str());
    return 1;
  }
  std::printf("%s %s\n", standin.url().c_str(), standin.ca_file().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stop_signals, &received);
  standin.Stop();
  return 0;
}
