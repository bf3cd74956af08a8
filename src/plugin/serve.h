#ifndef MIREVAL_PLUGIN_SERVE_H_
#define MIREVAL_PLUGIN_SERVE_H_

#include <string>

#include "protocol/rpc/dispenser.h"

namespace mireval::plugin {

// The cookie by which the host shows that it started the plug-in.
inline constexpr char kCookieKey[] = "TF_PLUGIN_MAGIC_COOKIE";
inline constexpr char kCookieValue[] =
    "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";

// What a person who starts the program by hand reads on standard error.
inline constexpr char kNotStartedByHostMessage[] =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

inline constexpr int kCoreProtocolVersion = 1;
inline constexpr int kProviderProtocolVersion = 4;

// The answer to "Dispenser.Dispense" of "provisioner" when no provisioner is given.
inline constexpr char kNoProvisioner[] = "this plug-in offers no provisioner";

struct ServeOpts {
  // Builds a provider object; called anew at every dispense of "provider".
  rpc::PluginFactory ProviderFunc;
  // Builds a provisioner; when empty, dispensing "provisioner" answers
  // kNoProvisioner.
  rpc::PluginFactory ProvisionerFunc;
};

// True when `value` (the cookie variable, null when unset) is the cookie.
bool CookieMatches(const char* value);

// "1|4|unix|PATH\n".
std::string HandshakeLine(const std::string& socket_path);

// The plug-in table for `opts`: "provider" and "provisioner".
rpc::PluginTable MakePluginTable(const ServeOpts& opts);

// Runs the plug-in process: checks the cookie, points the process log at the
// initial standard error, creates the two output pipes and the listening
// socket, writes the handshake line, redirects standard output and standard
// error into the pipes, ignores interrupts (logging each), and serves every
// connection on a thread of its own. The main thread then waits for
// "Control.Quit", deletes the socket path and ends the process with status 0
// at once (_exit, after flushing standard output). The process ends the same
// way by itself once the process that started it is gone and no connection
// is open (a connection still open when the parent goes is served to its
// end), so a host that was killed leaves no plug-in running.
//
// Returns only when start-up fails, with the process's exit status, which the
// caller returns from main: 1 for a wrong cookie or pipes that cannot be
// made, 0 (with no handshake line) when the socket cannot be created.
[[nodiscard]] int Serve(const ServeOpts& opts);

}  // namespace mireval::plugin

#endif  // MIREVAL_PLUGIN_SERVE_H_
