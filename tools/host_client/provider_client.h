#ifndef MIREVAL_TOOLS_HOST_CLIENT_PROVIDER_CLIENT_H_
#define MIREVAL_TOOLS_HOST_CLIENT_PROVIDER_CLIENT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "framework/records.h"
#include "protocol/provider_calls.h"
#include "protocol/provider_records.h"
#include "protocol/rpc/client.h"

namespace mireval::rpc {
class Broker;
}  // namespace mireval::rpc

namespace mireval::host {

// Answers one question of the plug-in's "Plugin.Input": the answer text, or an
// error that travels back as the reply's `Error`.
using InputHandler = std::function<Result<std::string>(const framework::InputOpts& question)>;

// The host's calling side of one provider stream (the brokered stream that a
// "Dispenser.Dispense" of "provider" named). One typed helper per "Plugin.*"
// method; each returns the method's reply record, or the call-level error (an
// envelope error, or the end of the connection). Errors the provider reports
// travel inside the reply records (their `Error` / `Errors` fields).
// Arguments are borrowed for the call only; a null pointer is an absent
// reference on the wire.
// Thread-safe: any number of calls may run at once from different threads;
// replies are matched to calls by sequence number.
class ProviderClient {
 public:
  // `broker` is the connection's broker (borrowed: the connection must
  // outlive this client); `stream` is the provider stream, owned.
  ProviderClient(rpc::Broker* broker, std::unique_ptr<Conn> stream);
  ~ProviderClient();

  ProviderClient(const ProviderClient&) = delete;
  ProviderClient& operator=(const ProviderClient&) = delete;

  Result<rpc::ResourceProviderStopResponse> Stop();
  // Serves the host's user interface under a fresh broker id announced in
  // `InputId`, answering each question through `answer`, for the length of the
  // call.
  Result<rpc::ResourceProviderInputResponse> Input(const framework::ResourceConfig* config,
                                                   const InputHandler& answer);
  // "Plugin.Input" with `InputId` set to `input_id` and nothing served under
  // it (shows how the plug-in copes with a user interface it cannot reach).
  Result<rpc::ResourceProviderInputResponse> InputWithoutInterface(
      uint32_t input_id, const framework::ResourceConfig* config);
  Result<rpc::ResourceProviderValidateResponse> Validate(const framework::ResourceConfig* config);
  Result<rpc::ResourceProviderValidateResourceResponse> ValidateResource(
      std::string_view type, const framework::ResourceConfig* config);
  Result<rpc::ResourceProviderConfigureResponse> Configure(const framework::ResourceConfig& config);
  Result<rpc::ResourceProviderApplyResponse> Apply(const framework::InstanceInfo* info,
                                                   const framework::InstanceState* state,
                                                   const framework::InstanceDiff* diff);
  Result<rpc::ResourceProviderDiffResponse> Diff(const framework::InstanceInfo* info,
                                                 const framework::InstanceState* state,
                                                 const framework::ResourceConfig* config);
  Result<rpc::ResourceProviderRefreshResponse> Refresh(const framework::InstanceInfo* info,
                                                       const framework::InstanceState* state);
  Result<rpc::ResourceProviderImportStateResponse> ImportState(const framework::InstanceInfo* info,
                                                               std::string_view id);
  Result<std::vector<framework::ResourceType>> Resources();
  Result<rpc::ResourceProviderValidateResourceResponse> ValidateDataSource(
      std::string_view name, const framework::ResourceConfig* config);
  Result<rpc::ResourceProviderReadDataDiffResponse> ReadDataDiff(
      const framework::InstanceInfo* info, const framework::ResourceConfig* config);
  Result<rpc::ResourceProviderReadDataApplyResponse> ReadDataApply(
      const framework::InstanceInfo* info, const framework::InstanceDiff* diff);
  Result<std::vector<framework::DataSource>> DataSources();

  // Any call on the provider stream, for what the helpers do not cover
  // (`method` is the whole "Service.Method" text).
  template <typename ArgT, typename ReplyT>
  Status Call(std::string_view method, const ArgT& arg, ReplyT* reply) {
    return client_->Call(method, arg, reply);
  }

  // Ends the provider stream; calls still waiting fail.
  void Close();

 private:
  // Makes the call C with `arg`.
  template <typename C>
  Result<typename C::Reply> Ask(const typename C::Arg& arg);
  // "Plugin.ValidateResource" and "Plugin.ValidateDataSource" share one
  // argument record: `name` travels as its `Type`.
  template <typename C>
  Result<rpc::ResourceProviderValidateResourceResponse> AskValidateNamed(
      std::string_view name, const framework::ResourceConfig* config);

  rpc::Broker* const broker_;
  std::unique_ptr<rpc::Client> client_;
};

}  // namespace mireval::host

#endif  // MIREVAL_TOOLS_HOST_CLIENT_PROVIDER_CLIENT_H_
