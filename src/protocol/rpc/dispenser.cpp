/*
 * Turns a plug-in name into a live object served on its own stream. Dispense builds the object,
 * draws a broker id and starts a thread, then returns the id without waiting for the peer; that
 * thread accepts the stream under the id, fills a registry of its own and serves it. Failures
 * before the thread starts reach the caller, later ones only the log.
 */
#include "protocol/rpc/dispenser.h"

#include <string>
#include <utility>

#include "protocol/rpc/server.h"

namespace mireval::rpc {

Dispenser::Dispenser(Broker* broker, const PluginTable* table, Logger* log)
    : broker_(broker), table_(table), log_(log) {}

Dispenser::~Dispenser() { threads_.Wait(); }

Status Dispenser::Register(ServiceRegistry* registry) {
  return registry->Add<std::string, uint32_t>(
      "Dispenser", "Dispense",
      [this](std::string& name, uint32_t* id) { return Dispense(name, id); });
}

Status Dispenser::Dispense(const std::string& name, uint32_t* id) {
  auto entry = table_->find(name);
  if (entry == table_->end()) return Status::Error("unknown plugin type: " + name);
  Result<std::shared_ptr<PluginObject>> object = entry->second(*broker_);
  if (!object.ok()) return object.status();
  *id = broker_->NextId();
  // The id is captured by value because the thread can outlive the reply that `id` points into.
  // The object moves into the thread and is held there while it is served.
  Status started = threads_.Start(
      [this, name, id = *id, object = std::move(*object)] { ServeBrokered(name, id, object); });
  if (!started.ok()) return Status::Error("cannot serve plugin " + name + ": " + started.message());
  return Status::Ok();
}

void Dispenser::ServeBrokered(const std::string& name, uint32_t id,
                              std::shared_ptr<PluginObject> object) {
  Result<std::unique_ptr<mux::Stream>> stream = broker_->Accept(id);
  if (!stream.ok()) {
    log_->Printf("[ERR] plugin: plugin %s acceptance error: %s", name.c_str(),
                 stream.status().message().c_str());
    return;  // the object is dropped with this thread
  }
  ServiceRegistry registry;
  Status s = object->Register(&registry);
  if (s.ok() && !registry.HasService("Plugin")) {
    s = Status::Error("rpc: plugin " + name + " has no methods to serve");
  }
  if (!s.ok()) {
    log_->Printf("[ERR] plugin: plugin %s registration error: %s", name.c_str(),
                 s.message().c_str());
    (void)(*stream)->Close();
    return;
  }
  ServeStream(stream->get(), registry, log_);
}

}  // namespace mireval::rpc
