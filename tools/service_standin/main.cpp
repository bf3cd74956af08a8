// service-standin: serves the stand-in of the cloud service on 127.0.0.1
// until SIGTERM or SIGINT. Prints one line, "URL CA_FILE", once it listens.
// Options: see kUsage.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "standin.h"

namespace {

// Goes to standard output when asked for, but to standard error after a bad command line, so
// standard output then stays empty.
constexpr char kUsage[] =
    "usage: service-standin [options]\n"
    "Serves a local stand-in of the cloud service's instance API over HTTPS on\n"
    "127.0.0.1 until SIGTERM or SIGINT. Once listening it prints one line,\n"
    "\"URL CA_FILE\": the base URL and the PEM file of its throw-away CA (trust it\n"
    "with SSL_CERT_FILE=CA_FILE).\n"
    "  --port N                  port to listen on (default 0: a free one)\n"
    "  --username U              accepted user name (default \"user\")\n"
    "  --password P              accepted password (default \"secret\")\n"
    "  --reads-before-address N  reads of a new instance answered without addresses\n"
    "                            (default 0; below 0: never any address)\n"
    "  -h, --help                print this text\n";

}  // namespace

int main(int argc, char** argv) {
  mireval::standin::StandinOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "-h" || flag == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Checked before the name is looked at, so an unknown option in last place is reported as
    // needing a value.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "service-standin: %s needs a value\n%s", argv[i], kUsage);
      return 2;
    }
    // Steps over the value too: with "--port 8443", i goes from 1 to 2 here and the loop continues
    // at 3.
    const char* value = argv[++i];
    if (flag == "--port") {
      options.port = std::atoi(value);
    } else if (flag == "--username") {
      options.username = value;
    } else if (flag == "--password") {
      options.password = value;
    } else if (flag == "--reads-before-address") {
      options.reads_before_address = std::atoi(value);
    } else {
      std::fprintf(stderr, "service-standin: unknown option %s\n%s", flag.c_str(), kUsage);
      return 2;
    }
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Threads inherit this mask. Without it a signal could end the process by default action,
  // skipping Stop() and its clean-up.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before any thread starts

  mireval::standin::ServiceStandin standin(options);
  mireval::Status started = standin.Start();
  if (!started.ok()) {
    std::fprintf(stderr, "service-standin: %s\n", started.message().c_str());
    return 1;
  }
  std::printf("%s %s\n", standin.url().c_str(), standin.ca_file().c_str());
  // Output to a pipe is buffered, so a parent waiting for the line would otherwise not see it.
  std::fflush(stdout);
  int received = 0;
  // A signal that arrived during Start() is still pending and is taken here at once.
  sigwait(&stop_signals, &received);
  standin.Stop();
  return 0;
}
