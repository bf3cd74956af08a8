#ifndef MIREVAL_PROTOCOL_RPC_DISPENSER_H_
#define MIREVAL_PROTOCOL_RPC_DISPENSER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/log.h"
#include "common/status.h"
#include "common/thread_group.h"
#include "protocol/rpc/broker.h"
#include "protocol/rpc/registry.h"

namespace mireval::rpc {

// An object served as the service "Plugin" on a brokered stream.
class PluginObject {
 public:
  virtual ~PluginObject() = default;

  // Adds the object's methods to `registry` under the service "Plugin". The
  // registered functions may keep a reference to the object (it is shared).
  // An error, or no method at all, means the object cannot be served.
  virtual Status Register(ServiceRegistry* registry) = 0;
};

// Builds a fresh object for one dispense; the broker is the connection's,
// for objects that dial back to the host.
using PluginFactory = std::function<Result<std::shared_ptr<PluginObject>>(Broker& broker)>;

// Plug-in name ("provider", "provisioner") to its factory.
using PluginTable = std::map<std::string, PluginFactory, std::less<>>;

// The "Dispenser" service of one connection. Thread-safe: the table is only
// read; each dispense is served on a thread released as soon as it ends.
class Dispenser {
 public:
  // `broker`, `table` and `log` are borrowed and must outlive the dispenser.
  Dispenser(Broker* broker, const PluginTable* table, Logger* log = &ProcessLog());
  // Waits for the threads of the dispenses still served; each ends when its
  // accept fails or its stream ends (for instance because the connection ended).
  ~Dispenser();

  Dispenser(const Dispenser&) = delete;
  Dispenser& operator=(const Dispenser&) = delete;

  // Registers "Dispenser.Dispense" (argument: the plug-in name; reply: the
  // broker id). The dispenser must outlive every call served from `registry`.
  Status Register(ServiceRegistry* registry);

  // Builds the named plug-in anew, replies with the next broker id at once
  // and serves the object as "Plugin" on the stream that the peer opens under
  // that id. Errors: "unknown plugin type: NAME", or the factory's own.
  Status Dispense(const std::string& name, uint32_t* id);

 private:
  void ServeBrokered(const std::string& name, uint32_t id, std::shared_ptr<PluginObject> object);

  Broker* const broker_;
  const PluginTable* const table_;
  Logger* const log_;

  ThreadGroup threads_;
};

}  // namespace mireval::rpc

#endif  // MIREVAL_PROTOCOL_RPC_DISPENSER_H_
