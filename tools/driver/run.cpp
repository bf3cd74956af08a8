#include "driver/run.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "driver/cli.h"
#include "driver/config.h"
#include "driver/engine.h"
#include "driver/host_calls.h"
#include "driver/interrupts.h"
#include "driver/plugin_log.h"
#include "driver/state_lock.h"
#include "driver/terminal_input.h"
#include "host_client/host.h"

namespace mireval::driver {

namespace {

// A private directory for the plug-in's socket, removed with the object.
class SocketDirectory {
 public:
  // mkdtemp fills in the X characters of `pattern` in place. On failure `path_` stays empty, which
  // Run checks and the destructor takes as nothing to remove.
  SocketDirectory() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "mireval-host-XXXXXX");
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~SocketDirectory() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Any text not matched above the last line runs Destroy, so a new command needs its own test here
// before the command line accepts it.
int RunCommand(Engine& engine, const std::string& command) {
  if (command == "validate") return engine.Validate();
  if (command == "plan") return engine.Plan();
  if (command == "apply") return engine.Apply();
  if (command == "refresh") return engine.Refresh();
  return engine.Destroy();
}

// The commands that read or write the state, and so hold its lock.
bool UsesState(const std::string& command) { return command != "validate"; }

// How long the plug-in has to end after "Control.Quit" before it is killed.
constexpr auto kQuitGrace = std::chrono::seconds(2);

// The text shown when an interrupt ends the driver at once.
std::string ExitNotice(const std::vector<std::string>& in_flight) {
  if (in_flight.empty()) return "\nInterrupted: exiting at once; no operation was running.\n";
  std::string text =
      "\nError: interrupted again: exited without waiting for these operations. What they\n"
      "made may be left at the service without being recorded in the state (every finished\n"
      "operation is recorded); look for them there by name:\n";
  for (const std::string& op : in_flight) text += "  " + op + "\n";
  return text;
}

// Ends the process at once after an interrupt, from the watcher's thread:
// ends the plug-in ("Control.Quit", a kill after a grace period), writes the
// rest of its log and removes its socket directory. Nothing else runs down;
// the state lock goes with the process.
[[noreturn]] void ExitAtOnce(Engine& engine, host::Host& host, PluginLogWriter& log,
                             const std::string& socket_dir, std::ostream& err) {
  err << ExitNotice(engine.InFlight());
  err.flush();
  (void)host.Stop(kQuitGrace);
  log.Finish();
  std::error_code ec;
  std::filesystem::remove_all(socket_dir, ec);
  _exit(130);
}

}  // namespace

int Run(const std::vector<std::string>& args, const std::string& self, std::istream& in,
        std::ostream& out, std::ostream& err) {
  Result<CommandLine> cl = ParseCommandLine(args);
  if (!cl.ok()) {
    err << "mireval-host: " << cl.status().message() << "\n" << kUsage;
    return 2;
  }
  if (cl->help) {
    out << kUsage;
    return 0;
  }
  if (cl->version) {
    std::string plugin = cl->plugin_path.empty() ? FindPlugin(self) : cl->plugin_path;
    out << "mireval-host " << DriverVersion() << "\n";
    if (plugin.empty()) {
      out << "plug-in: none found (give -plugin PATH)\n";
    } else {
      out << "plug-in: " << plugin << ", version " << PluginVersion(plugin, self) << "\n";
    }
    return 0;
  }
  Result<Configuration> config = LoadConfiguration(cl->config_path, VariableSources{cl->vars, {}});
  if (!config.ok()) {
    err << "\nError: " << config.status().message() << "\n\n";
    return 1;
  }
  for (const std::string& name : UndeclaredVariables(*config, cl->vars)) {
    err << "\nWarning: -var " << name << "=...: " << cl->config_path << " declares no variable \""
        << name << "\" (a misspelt name?)\n";
  }
  std::string plugin = cl->plugin_path.empty() ? FindPlugin(self) : cl->plugin_path;
  if (plugin.empty()) {
    err << "\nError: terraform-provider-mireval not found; give -plugin PATH\n\n";
    return 1;
  }
  // Held until the process ends: nothing else may read or write the state
  // meanwhile. Taken before the plug-in starts, so a refused command changes
  // nothing anywhere.
  std::unique_ptr<StateLock> lock;
  if (UsesState(cl->command)) {
    Result<std::unique_ptr<StateLock>> taken = StateLock::Take(cl->state_path);
    if (!taken.ok()) {
      err << "\nError: " << taken.status().message() << "\n\n";
      return 1;
    }
    lock = std::move(*taken);
  }
  Result<std::vector<LogSink>> sinks = LogSinks(cl->plugin_log);
  if (!sinks.ok()) {
    err << "\nError: " << sinks.status().message() << "\n\n";
    return 1;
  }
  SocketDirectory socket_dir;
  if (socket_dir.path().empty()) {
    err << "\nError: cannot make a temporary directory for the plug-in's socket\n\n";
    return 1;
  }
  host::LaunchOptions launch;
  launch.executable = plugin;
  launch.tmpdir = socket_dir.path();
  Result<std::unique_ptr<host::Host>> started = host::Host::Launch(launch);
  if (!started.ok()) {
    // Failures to run the file already name it; later ones (the handshake) do not.
    std::string message = started.status().message();
    if (started.status().code() != Status::Code::kInContext) {
      message = "starting " + plugin + ": " + message;
    }
    err << "\nError: " << message << "\n\n";
    return 1;
  }
  host::Host& host = **started;
  // Made after the host, so it stops following the host's output before the
  // host goes.
  PluginLogWriter log(std::move(*sinks));
  log.Follow(&host.process().standard_error());
  log.Follow(&host.connection().plugin_stderr());
  log.Follow(&host.connection().plugin_stdout());

  HostPluginCalls calls(&host.provider());
  TerminalInput terminal(in, out, &in == &std::cin ? STDIN_FILENO : -1);
  EngineOptions options;
  options.state_path = cl->state_path;
  options.input = cl->input;
  options.errors = &err;
  Engine engine(
      &calls, &*config, &out, [&terminal](const Question& q) { return terminal.Ask(q); }, options);
  Result<std::unique_ptr<InterruptWatcher>> watcher = InterruptWatcher::Start([&](int) {
    if (engine.Interrupt() == Engine::Interruption::kStopping) return;
    terminal.RestoreEcho();
    ExitAtOnce(engine, host, log, socket_dir.path(), err);
  });
  if (!watcher.ok())
    err << "\nWarning: interrupts end the driver at once: " << watcher.status().message() << "\n";
  int status = RunCommand(engine, cl->command);
  if (watcher.ok()) watcher->reset();

  Result<host::ExitStatus> stopped = host.Stop();
  log.Finish();
  if (!stopped.ok()) {
    err << "\nWarning: stopping the plug-in: " << stopped.status().message() << "\n";
  } else if (!stopped->exited || stopped->code != 0) {
    err << "\nWarning: the plug-in ended with "
        << (stopped->exited ? "status " + std::to_string(stopped->code)
                            : "signal " + std::to_string(stopped->signal))
        << "\n";
  }
  return status;
}

}  // namespace mireval::driver
