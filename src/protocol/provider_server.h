#ifndef MIREVAL_PROTOCOL_PROVIDER_SERVER_H_
#define MIREVAL_PROTOCOL_PROVIDER_SERVER_H_

#include <functional>
#include <memory>
#include <vector>

#include "common/status.h"
#include "framework/records.h"
#include "framework/schema.h"
#include "protocol/provider_calls.h"
#include "protocol/provider_records.h"
#include "protocol/rpc/broker.h"
#include "protocol/rpc/dispenser.h"
#include "protocol/rpc/registry.h"
#include "value/value.h"

namespace mireval::protocol {

// Serves one framework provider as the service "Plugin" on a provider stream.
// Each method hands its argument record to one provider operation and fills
// the reply record with the results; errors of the operation travel inside
// the reply (`Error`, or `Errors` for validations), so no method fails at the
// level of the call. Absent references arrive as null arguments.
//
// Thread-safety: the server keeps no state of its own; calls may run at once
// on different threads, sharing what the provider shares (the host configures
// the provider before it applies or refreshes).
class ResourceProviderServer : public rpc::PluginObject {
 public:
  // `broker` is the connection's broker (not owned; it must outlive the
  // server): "Plugin.Input" dials the host's user interface through it.
  ResourceProviderServer(rpc::Broker* broker, std::unique_ptr<framework::Provider> provider);

  ResourceProviderServer(const ResourceProviderServer&) = delete;
  ResourceProviderServer& operator=(const ResourceProviderServer&) = delete;

  // Registers every call of calls::ProviderCalls under "Plugin". The server
  // must outlive every call served through `registry`.
  Status Register(rpc::ServiceRegistry* registry) override;

  // One method per call, chosen by the call's tag; each fills `reply`.
  Status Serve(rpc::calls::Stop, Value& arg, rpc::ResourceProviderStopResponse* reply);
  // Dials the broker stream `InputId`, asks the host one "Plugin.Input"
  // question per missing provider text over it, closes it, and replies with
  // the completed block, or with the error and no `Config`.
  Status Serve(rpc::calls::Input, rpc::ResourceProviderInputArgs& args,
               rpc::ResourceProviderInputResponse* reply);
  Status Serve(rpc::calls::Validate, rpc::ResourceProviderValidateArgs& args,
               rpc::ResourceProviderValidateResponse* reply);
  Status Serve(rpc::calls::ValidateResource, rpc::ResourceProviderValidateResourceArgs& args,
               rpc::ResourceProviderValidateResourceResponse* reply);
  Status Serve(rpc::calls::Configure, framework::ResourceConfig& config,
               rpc::ResourceProviderConfigureResponse* reply);
  Status Serve(rpc::calls::Apply, rpc::ResourceProviderApplyArgs& args,
               rpc::ResourceProviderApplyResponse* reply);
  Status Serve(rpc::calls::Diff, rpc::ResourceProviderDiffArgs& args,
               rpc::ResourceProviderDiffResponse* reply);
  Status Serve(rpc::calls::Refresh, rpc::ResourceProviderRefreshArgs& args,
               rpc::ResourceProviderRefreshResponse* reply);
  Status Serve(rpc::calls::ImportState, rpc::ResourceProviderImportStateArgs& args,
               rpc::ResourceProviderImportStateResponse* reply);
  Status Serve(rpc::calls::Resources, Value& arg, std::vector<framework::ResourceType>* reply);
  Status Serve(rpc::calls::ValidateDataSource, rpc::ResourceProviderValidateResourceArgs& args,
               rpc::ResourceProviderValidateResourceResponse* reply);
  Status Serve(rpc::calls::ReadDataDiff, rpc::ResourceProviderReadDataDiffArgs& args,
               rpc::ResourceProviderReadDataDiffResponse* reply);
  Status Serve(rpc::calls::ReadDataApply, rpc::ResourceProviderReadDataApplyArgs& args,
               rpc::ResourceProviderReadDataApplyResponse* reply);
  Status Serve(rpc::calls::DataSources, Value& arg, std::vector<framework::DataSource>* reply);

 private:
  bool Declares(const std::string& type) const;

  rpc::Broker* const broker_;
  const std::unique_ptr<framework::Provider> provider_;
};

// Builds a fresh provider for one dispense.
using ProviderFunc = std::function<std::unique_ptr<framework::Provider>()>;

// The "provider" entry of the plug-in table: every dispense calls
// `provider_func` anew and serves the result through a ResourceProviderServer
// holding the connection's broker.
rpc::PluginFactory ProviderPlugin(ProviderFunc provider_func);

}  // namespace mireval::protocol

#endif  // MIREVAL_PROTOCOL_PROVIDER_SERVER_H_
