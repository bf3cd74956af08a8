// service-standin: serves the stand-in of the cloud service on 127.0.0.1
// until SIGTERM or SIGINT. Prints one line, "URL CA_FILE", once it listens.
// Options: see kUsage.

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "standin.h"

namespace {

// Goes to standard output for help and to standard error after a usage error. Parse does not set
// the defaults quoted here; an option that is not given keeps the initial value from
// StandinOptions, so the two must agree.
constexpr char kUsage[] =
    "usage: service-standin [options]\n"
    "Serves a local stand-in of the cloud service's instance API over HTTPS on\n"
    "127.0.0.1 until SIGTERM or SIGINT. Once listening it prints one line,\n"
    "\"URL CA_FILE\": the base URL and the PEM file of its throw-away CA (trust it\n"
    "with SSL_CERT_FILE=CA_FILE).\n"
    "  --port N                  port to listen on, 0 to 65535 (default 0: a free one)\n"
    "  --username U              accepted user name (default \"user\")\n"
    "  --password P              accepted password (default \"secret\")\n"
    "  --reads-before-address N  reads of a new instance answered without addresses\n"
    "                            (default 0; below 0: never any address)\n"
    "  -h, -help, --help         print this text\n"
    "  -version, --version       print the version\n"
    "Options take one or two leading dashes; a value follows as the next word or\n"
    "after \"=\".\n";

// What the command line asks for; `error` is set when it is malformed.
struct CommandLine {
  // main looks at `error` first, then `help`, then `version`, so a malformed command line is
  // refused even when it also asks for help.
  bool help = false;
  bool version = false;
  mireval::standin::StandinOptions options;
  std::string error;
};

// The whole text of `text` as an integer in [low, high], or nullopt.
std::optional<long> ParseInteger(const std::string& text, long low, long high) {
  // strtol consumes nothing from an empty text and leaves `end` on the terminator, which would
  // pass the test below as the number 0.
  if (text.empty()) return std::nullopt;
  // strtol sets errno on overflow but does not clear it on success, so an old value has to be
  // removed first. For "80x", `end` stops at the "x" and the text is refused.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return std::nullopt;
  return value;
}

CommandLine Parse(int argc, char** argv) {
  CommandLine cl;
  for (int i = 1; i < argc && cl.error.empty(); ++i) {
    std::string word = argv[i];
    std::string name = word.substr(0, word.find('='));
    // Drops one of two leading dashes, so "--port" and "-port" both compare as "-port".
    if (name.rfind("--", 0) == 0) name.erase(0, 1);
    if (name == "-h" || name == "-help") {
      cl.help = true;
      continue;
    }
    if (name == "-version") {
      cl.version = true;
      continue;
    }
    if (name != "-port" && name != "-username" && name != "-password" &&
        name != "-reads-before-address") {
      cl.error = "unknown option " + word;
      break;
    }
    std::optional<std::string> value;
    if (word.find('=') != std::string::npos) {
      // Splits at the first "=", so "--password=a=b" gives "a=b", and "--username=" gives an empty
      // value rather than a missing one.
      value = word.substr(word.find('=') + 1);
    } else if (i + 1 < argc) {
      // The next word is taken whatever it looks like, which is how "--reads-before-address -1"
      // gets its negative number.
      value = argv[++i];
    }
    if (!value) {
      cl.error = "-" + name + " needs a value";
    } else if (name == "-port") {
      std::optional<long> port = ParseInteger(*value, 0, 65535);
      if (!port) cl.error = "--port: \"" + *value + "\" is not a port number (0 to 65535)";
      if (port) cl.options.port = static_cast<int>(*port);
    } else if (name == "-reads-before-address") {
      // The bounds keep the number well within int for the cast below.
      std::optional<long> reads = ParseInteger(*value, -1000000, 1000000);
      if (!reads) cl.error = "--reads-before-address: \"" + *value + "\" is not a whole number";
      if (reads) cl.options.reads_before_address = static_cast<int>(*reads);
    } else if (name == "-username") {
      cl.options.username = *value;
    } else {
      cl.options.password = *value;
    }
  }
  return cl;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine cl = Parse(argc, argv);
  if (!cl.error.empty()) {
    std::fprintf(stderr, "service-standin: %s\n%s", cl.error.c_str(), kUsage);
    return 2;
  }
  if (cl.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (cl.version) {
    std::printf("service-standin %s\n", MIREVAL_VERSION);
    return 0;
  }
  // Threads inherit the signal mask of the thread that creates them. With both signals blocked
  // beforehand, one that arrives during start-up stays pending until sigwait takes it, instead of
  // ending the process before Stop runs.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before any thread starts

  mireval::standin::ServiceStandin standin(cl.options);
  mireval::Status started = standin.Start();
  if (!started.ok()) {
    std::fprintf(stderr, "service-standin: %s\n", started.message().c_str());
    return 1;
  }
  std::printf("%s %s\n", standin.url().c_str(), standin.ca_file().c_str());
  // Standard output is buffered in full when it is a pipe, so without the flush a parent process
  // waiting for this line would not see it while sigwait blocks.
  std::fflush(stdout);
  int received = 0;
  sigwait(&stop_signals, &received);
  standin.Stop();
  return 0;
}
