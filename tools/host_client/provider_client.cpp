/*
 * Turns typed provider calls into RPC calls on one stream. The public helpers pack borrowed
 * arguments into an owned argument record and pass it to Ask(), which makes the call and returns
 * either the reply record or the call's status. Input() is the exception in shape: it also runs a
 * second thread that serves the plug-in's questions on a separate brokered stream while the main
 * call is in progress. The helpers share only the broker and the RPC client, both set in the
 * constructor.
 */
#include "host_client/provider_client.h"

#include <thread>
#include <utility>

#include "protocol/rpc/basic_error.h"
#include "protocol/rpc/broker.h"
#include "protocol/rpc/registry.h"
#include "protocol/rpc/server.h"

namespace mireval::host {
namespace {

using framework::InstanceInfo;

// The argument records own what they point to, so the caller's borrowed object is copied. Null
// stays null, which keeps an absent reference distinct from an empty record.
std::unique_ptr<InstanceInfo> CopyInfo(const InstanceInfo* info) {
  return info ? std::make_unique<InstanceInfo>(*info) : nullptr;
}

// Same null rule as CopyInfo(), but a diff is cloned through its own DeepCopy().
std::unique_ptr<framework::InstanceDiff> CopyDiff(const framework::InstanceDiff* diff) {
  return diff ? diff->DeepCopy() : nullptr;
}

// Serves the host's user interface on one accepted stream: "Plugin.Input"
// answered through `answer`, and "Plugin.Output", which only provisioners use,
// accepted and dropped.
void ServeUserInterface(std::unique_ptr<Conn> stream, const InputHandler& answer) {
  // The registry and `answer` are used by reference while the stream is served, so both have to
  // outlive ServeStream() below.
  rpc::ServiceRegistry registry;
  Status added = rpc::calls::Add<rpc::calls::UserInput>(
      &registry, [&answer](framework::InputOpts& question, rpc::UIInputInputResponse* reply) {
        Result<std::string> value = answer(question);
        if (value.ok()) {
          reply->Value = std::move(*value);
        } else {
          // A failed answer is still a successful call: the error goes into the reply record and
          // the handler returns Ok, so the plug-in receives it as the result of its question.
          reply->Error = rpc::ToBasicError(value.status());
        }
        return Status::Ok();
      });
  if (added.ok()) {
    // Reusing `added` lets the one check below cover both registrations; the second is tried only
    // if the first worked.
    added = rpc::calls::Add<rpc::calls::UserOutput>(
        &registry, [](std::string&, Value*) { return Status::Ok(); });
  }
  if (!added.ok()) {
    (void)stream->Close();
    return;
  }
  rpc::ServeStream(stream.get(), registry);
}

}  // namespace

ProviderClient::ProviderClient(rpc::Broker* broker, std::unique_ptr<Conn> stream)
    : broker_(broker), client_(std::make_unique<rpc::Client>(std::move(stream))) {}

ProviderClient::~ProviderClient() = default;

void ProviderClient::Close() { (void)client_->Close(); }

// C supplies the argument and reply types as well as the method to call. On a call-level error the
// partly filled reply is discarded and only the status is returned. The template can be defined in
// this source file because it is private and used only here.
template <typename C>
Result<typename C::Reply> ProviderClient::Ask(const typename C::Arg& arg) {
  typename C::Reply reply{};
  Status s = rpc::calls::Call<C>(client_.get(), arg, &reply);
  if (!s.ok()) return s;
  return reply;
}

template <typename C>
Result<rpc::ResourceProviderValidateResourceResponse> ProviderClient::AskValidateNamed(
    std::string_view name, const framework::ResourceConfig* config) {
  return Ask<C>(rpc::ResourceProviderValidateResourceArgs{
      .Config = framework::DeepCopyConfig(config), .Type = std::string(name)});
}

// The method has no parameters, so a default-constructed Value stands in as the argument, as in
// Resources() and DataSources().
Result<rpc::ResourceProviderStopResponse> ProviderClient::Stop() {
  return Ask<rpc::calls::Stop>(Value());
}

Result<rpc::ResourceProviderInputResponse> ProviderClient::Input(
    const framework::ResourceConfig* config, const InputHandler& answer) {
  // Taken before the thread starts, because the accept and the call must use the same id: if it is
  // 7, the thread accepts 7 and the plug-in is sent InputId 7.
  uint32_t id = broker_->NextId();
  // The plug-in dials `id` as soon as the call starts; the accept waits for it
  // (or gives up after the broker's time-out when the plug-in never dials).
  std::thread user_interface([this, id, &answer] {
    Result<std::unique_ptr<mux::Stream>> stream = broker_->Accept(id);
    // A failed accept just ends the thread. The caller learns the outcome from the reply of the
    // main call alone.
    if (stream.ok()) ServeUserInterface(std::move(*stream), answer);
  });
  // Runs while the other thread serves, since the plug-in may need its answers before it can reply
  // to this call.
  Result<rpc::ResourceProviderInputResponse> reply = InputWithoutInterface(id, config);
  // The thread holds `this` and a reference to `answer`, so it must end before returning;
  // destroying a joinable std::thread would also terminate the program. The join can outlast the
  // reply, until the interface stream ends or the accept gives up.
  user_interface.join();
  return reply;
}

Result<rpc::ResourceProviderInputResponse> ProviderClient::InputWithoutInterface(
    uint32_t input_id, const framework::ResourceConfig* config) {
  return Ask<rpc::calls::Input>(rpc::ResourceProviderInputArgs{
      .InputId = input_id, .Config = framework::DeepCopyConfig(config)});
}

Result<rpc::ResourceProviderValidateResponse> ProviderClient::Validate(
    const framework::ResourceConfig* config) {
  return Ask<rpc::calls::Validate>(
      rpc::ResourceProviderValidateArgs{.Config = framework::DeepCopyConfig(config)});
}

Result<rpc::ResourceProviderValidateResourceResponse> ProviderClient::ValidateResource(
    std::string_view type, const framework::ResourceConfig* config) {
  return AskValidateNamed<rpc::calls::ValidateResource>(type, config);
}

// The configuration is itself the call's argument, with no record around it, so it is passed on
// without a copy and cannot be absent.
Result<rpc::ResourceProviderConfigureResponse> ProviderClient::Configure(
    const framework::ResourceConfig& config) {
  return Ask<rpc::calls::Configure>(config);
}

// Null pointers pass through one by one: a null `state` with a non-null `diff` sends a record in
// which only the state is absent.
Result<rpc::ResourceProviderApplyResponse> ProviderClient::Apply(
    const InstanceInfo* info, const framework::InstanceState* state,
    const framework::InstanceDiff* diff) {
  return Ask<rpc::calls::Apply>(rpc::ResourceProviderApplyArgs{
      .Info = CopyInfo(info), .State = framework::DeepCopyState(state), .Diff = CopyDiff(diff)});
}

Result<rpc::ResourceProviderDiffResponse> ProviderClient::Diff(
    const InstanceInfo* info, const framework::InstanceState* state,
    const framework::ResourceConfig* config) {
  return Ask<rpc::calls::Diff>(
      rpc::ResourceProviderDiffArgs{.Info = CopyInfo(info),
                                    .State = framework::DeepCopyState(state),
                                    .Config = framework::DeepCopyConfig(config)});
}

Result<rpc::ResourceProviderRefreshResponse> ProviderClient::Refresh(
    const InstanceInfo* info, const framework::InstanceState* state) {
  return Ask<rpc::calls::Refresh>(rpc::ResourceProviderRefreshArgs{
      .Info = CopyInfo(info), .State = framework::DeepCopyState(state)});
}

Result<rpc::ResourceProviderImportStateResponse> ProviderClient::ImportState(
    const InstanceInfo* info, std::string_view id) {
  return Ask<rpc::calls::ImportState>(
      rpc::ResourceProviderImportStateArgs{.Info = CopyInfo(info), .Id = std::string(id)});
}

Result<std::vector<framework::ResourceType>> ProviderClient::Resources() {
  return Ask<rpc::calls::Resources>(Value());
}

Result<rpc::ResourceProviderValidateResourceResponse> ProviderClient::ValidateDataSource(
    std::string_view name, const framework::ResourceConfig* config) {
  return AskValidateNamed<rpc::calls::ValidateDataSource>(name, config);
}

Result<rpc::ResourceProviderReadDataDiffResponse> ProviderClient::ReadDataDiff(
    const InstanceInfo* info, const framework::ResourceConfig* config) {
  return Ask<rpc::calls::ReadDataDiff>(rpc::ResourceProviderReadDataDiffArgs{
      .Info = CopyInfo(info), .Config = framework::DeepCopyConfig(config)});
}

Result<rpc::ResourceProviderReadDataApplyResponse> ProviderClient::ReadDataApply(
    const InstanceInfo* info, const framework::InstanceDiff* diff) {
  return Ask<rpc::calls::ReadDataApply>(
      rpc::ResourceProviderReadDataApplyArgs{.Info = CopyInfo(info), .Diff = CopyDiff(diff)});
}

Result<std::vector<framework::DataSource>> ProviderClient::DataSources() {
  return Ask<rpc::calls::DataSources>(Value());
}

}  // namespace mireval::host
