/*
 * Bridges decoded RPC calls to a framework::Provider. Registration expands the call list into one
 * handler per call, and each handler picks a Serve overload through the call's tag type. An
 * overload substitutes or passes on absent arguments, runs one provider operation, then moves its
 * outcome into the reply and returns Ok, even when the operation failed. Input is the exception in
 * shape: while it runs, the provider calls back to the host through a temporary client on a dialed
 * stream. ProviderPlugin supplies the factory that creates a server with its own provider for each
 * dispense.
 */
#include "protocol/provider_server.h"

#include <string>
#include <utility>

#include "protocol/rpc/basic_error.h"
#include "protocol/rpc/client.h"

namespace mireval::protocol {
namespace {

using framework::InstanceInfo;

// An absent InstanceInfo reads as one naming no type, which every operation
// answers with its unknown-type error instead of failing.
const InstanceInfo* InfoOrEmpty(const std::unique_ptr<InstanceInfo>& info) {
  // Built once on first use and kept until the program ends, so the returned pointer stays valid;
  // being const, it can be shared by calls on different threads.
  static const InstanceInfo kNoInstance;
  return info ? info.get() : &kNoInstance;
}

// Stand-ins for absent references the operations need present.
const framework::InstanceState kNoState;
// Handed out by address to concurrent calls, so these objects must stay const and unmodified.
const framework::InstanceDiff kNoChange;

// Keeps order and count: two errors give two records. An ok status in the list would become a null
// entry, since ToBasicError returns null for success.
std::vector<std::unique_ptr<rpc::BasicError>> ToBasicErrors(const std::vector<Status>& errors) {
  std::vector<std::unique_ptr<rpc::BasicError>> out;
  out.reserve(errors.size());
  for (const Status& e : errors) out.push_back(rpc::ToBasicError(e));
  return out;
}

// A template because the two validation replies are unrelated types that happen to share the
// members Warnings and Errors. The result is taken by value so that its warnings can be moved
// rather than copied.
template <typename Reply>
void FillValidation(framework::ValidationResult result, Reply* reply) {
  reply->Warnings = std::move(result.warnings);
  reply->Errors = ToBasicErrors(result.errors);
}

// The host's user interface as the provider's Input sees it: each question is
// one "Plugin.Input" call on the stream the host serves it on.
class RemoteUIInput : public framework::UIInput {
 public:
  explicit RemoteUIInput(rpc::Client* client) : client_(client) {}

  // Failures have two sources: the call itself, whose status is returned unchanged, and the host's
  // answer, whose Message becomes the error text. With Message "cancelled" and Value "x", the
  // caller gets the error "cancelled" and the value is dropped.
  Result<std::string> Input(const framework::InputOpts& opts) override {
    rpc::UIInputInputResponse answer;
    Status s = rpc::calls::Call<rpc::calls::UserInput>(client_, opts, &answer);
    if (!s.ok()) return s;
    if (answer.Error) return Status::Error(answer.Error->Message);
    // The explicit move is needed because a member of a local object is not moved automatically on
    // return.
    return std::move(answer.Value);
  }

 private:
  // Borrowed, so the client must outlive this object.
  rpc::Client* const client_;
};

// Registers each call of the list with the server's method for it; a call
// without a method, or with records other than the list gives, does not
// compile.
template <typename... Calls>
Status RegisterCalls(rpc::ServiceRegistry* registry, ResourceProviderServer* server,
                     rpc::calls::CallList<Calls...>) {
  // The pack expands inside braces, so registrations run in list order, and all of them are
  // attempted before any status is looked at. If the second and fifth fail, the rest are still
  // registered and the second's status is returned. The list must not be empty, because an array
  // cannot have zero elements.
  Status statuses[] = {rpc::calls::Add<Calls>(
      registry, [server](typename Calls::Arg& arg, typename Calls::Reply* reply) {
        // The empty tag object carries no data; its type alone selects the overload. The server is
        // captured as a raw pointer, so the handler does not keep it alive.
        return server->Serve(Calls{}, arg, reply);
      })...};
  for (Status& s : statuses) {
    if (!s.ok()) return s;
  }
  return Status::Ok();
}

}  // namespace

ResourceProviderServer::ResourceProviderServer(rpc::Broker* broker,
                                               std::unique_ptr<framework::Provider> provider)
    : broker_(broker), provider_(std::move(provider)) {}

// The list object is passed only to let the compiler deduce the calls. A call added to it needs a
// matching Serve overload before this compiles.
Status ResourceProviderServer::Register(rpc::ServiceRegistry* registry) {
  return RegisterCalls(registry, this, rpc::calls::ProviderCalls{});
}

// Looks at resource types only; a data source name is not found here unless a resource shares it.
bool ResourceProviderServer::Declares(const std::string& type) const {
  return provider_->ResourcesMap.count(type) != 0;
}

Status ResourceProviderServer::Serve(rpc::calls::Stop, Value&,
                                     rpc::ResourceProviderStopResponse* reply) {
  // Stop's status is converted straight into the reply: success leaves Error null.
  reply->Error = rpc::ToBasicError(provider_->Stop());
  return Status::Ok();
}

Status ResourceProviderServer::Serve(rpc::calls::Input, rpc::ResourceProviderInputArgs& args,
                                     rpc::ResourceProviderInputResponse* reply) {
  // Dialing comes first, so if the host's stream cannot be reached the provider is not asked
  // anything and the reply carries the dial error.
  Result<std::unique_ptr<mux::Stream>> stream = broker_->Dial(args.InputId);
  if (!stream.ok()) {
    reply->Error = rpc::ToBasicError(stream.status());
    return Status::Ok();
  }
  // A block that arrived without any record still gets its answers.
  std::unique_ptr<framework::ResourceConfig> config = std::move(args.Config);
  if (!config) config = std::make_unique<framework::ResourceConfig>();

  // The client takes over the stream, and the interface object borrows the client. Declaring them
  // in this order means the client is destroyed last.
  rpc::Client client(std::move(*stream));
  RemoteUIInput ui(&client);
  Result<std::unique_ptr<framework::ResourceConfig>> completed =
      provider_->Input(&ui, std::move(config));
  // The stream belongs to this call alone: closed whatever the outcome (a
  // failure to close changes nothing for the reply).
  (void)client.Close();
  if (completed.ok()) {
    reply->Config = std::move(*completed);
  } else {
    reply->Error = rpc::ToBasicError(completed.status());
  }
  return Status::Ok();
}

Status ResourceProviderServer::Serve(rpc::calls::Validate, rpc::ResourceProviderValidateArgs& args,
                                     rpc::ResourceProviderValidateResponse* reply) {
  // The provider gets a borrowed pointer, possibly null; the argument record still owns the block
  // after the call.
  FillValidation(provider_->Validate(args.Config.get()), reply);
  return Status::Ok();
}

Status ResourceProviderServer::Serve(rpc::calls::ValidateResource,
                                     rpc::ResourceProviderValidateResourceArgs& args,
                                     rpc::ResourceProviderValidateResourceResponse* reply) {
  FillValidation(provider_->ValidateResource(args.Type, args.Config.get()), reply);
  return Status::Ok();
}

Status ResourceProviderServer::Serve(rpc::calls::Configure, framework::ResourceConfig& config,
                                     rpc::ResourceProviderConfigureResponse* reply) {
  // The argument is the block itself rather than a record holding a reference to one, so the
  // provider's Configure always gets a non-null pointer here.
  reply->Error = rpc::ToBasicError(provider_->Configure(&config));
  return Status::Ok();
}

Status ResourceProviderServer::Serve(rpc::calls::Apply, rpc::ResourceProviderApplyArgs& args,
                                     rpc::ResourceProviderApplyResponse* reply) {
  const InstanceInfo* info = InfoOrEmpty(args.Info);
  // The type check lets an undeclared type through to the provider, whose unknown-type error is
  // more useful than a complaint about the diff. Absent Info takes that path too. A declared type
  // without a diff stops here, before anything is changed.
  if (!args.Diff && Declares(info->Type)) {
    // The host always sends the plan it applies; without one there is
    // nothing to do, and guessing could create or destroy an instance.
    reply->Error = rpc::ToBasicError(Status::Error("apply of " + info->Type + " without a diff"));
    return Status::Ok();
  }
  framework::Provider::StateOutcome outcome =
      provider_->Apply(info, args.State.get(), args.Diff ? args.Diff.get() : &kNoChange);
  // Moved before the error is looked at, so a state returned alongside a failure still reaches the
  // host.
  reply->State = std::move(outcome.state);
  reply->Error = rpc::ToBasicError(outcome.error);
  return Status::Ok();
}

Status ResourceProviderServer::Serve(rpc::calls::Diff, rpc::ResourceProviderDiffArgs& args,
                                     rpc::ResourceProviderDiffResponse* reply) {
  // A null state or block is not replaced: the provider's Diff has to tell an absent state from an
  // empty one itself.
  framework::Provider::DiffOutcome outcome =
      provider_->Diff(InfoOrEmpty(args.Info), args.State.get(), args.Config.get());
  reply->Diff = std::move(outcome.diff);
  reply->Error = rpc::ToBasicError(outcome.error);
  return Status::Ok();
}

Status ResourceProviderServer::Serve(rpc::calls::Refresh, rpc::ResourceProviderRefreshArgs& args,
                                     rpc::ResourceProviderRefreshResponse* reply) {
  // An absent state reads as one without identifier: nothing to refresh.
  framework::Provider::StateOutcome outcome =
      provider_->Refresh(InfoOrEmpty(args.Info), args.State ? args.State.get() : &kNoState);
  reply->State = std::move(outcome.state);
  reply->Error = rpc::ToBasicError(outcome.error);
  return Status::Ok();
}

Status ResourceProviderServer::Serve(rpc::calls::ImportState,
                                     rpc::ResourceProviderImportStateArgs& args,
                                     rpc::ResourceProviderImportStateResponse* reply) {
  // Borrows the identifier from the argument record; the outcome's list of states is then moved
  // whole into the reply, with or without an error.
  framework::Provider::ImportOutcome outcome =
      provider_->ImportState(InfoOrEmpty(args.Info), args.Id);
  reply->State = std::move(outcome.states);
  reply->Error = rpc::ToBasicError(outcome.error);
  return Status::Ok();
}

// The argument is unused. This reply has no Error field, so the operation has no way to report a
// failure through it.
Status ResourceProviderServer::Serve(rpc::calls::Resources, Value&,
                                     std::vector<framework::ResourceType>* reply) {
  *reply = provider_->Resources();
  return Status::Ok();
}

Status ResourceProviderServer::Serve(rpc::calls::ValidateDataSource,
                                     rpc::ResourceProviderValidateResourceArgs& args,
                                     rpc::ResourceProviderValidateResourceResponse* reply) {
  // Uses the same records as the resource validation, so the tag type is what keeps the two
  // overloads apart.
  FillValidation(provider_->ValidateDataSource(args.Type, args.Config.get()), reply);
  return Status::Ok();
}

Status ResourceProviderServer::Serve(rpc::calls::ReadDataDiff,
                                     rpc::ResourceProviderReadDataDiffArgs& args,
                                     rpc::ResourceProviderReadDataDiffResponse* reply) {
  // Takes no prior state, unlike a resource diff; a null block goes to the provider as it is.
  framework::Provider::DiffOutcome outcome =
      provider_->ReadDataDiff(InfoOrEmpty(args.Info), args.Config.get());
  reply->Diff = std::move(outcome.diff);
  reply->Error = rpc::ToBasicError(outcome.error);
  return Status::Ok();
}

Status ResourceProviderServer::Serve(rpc::calls::ReadDataApply,
                                     rpc::ResourceProviderReadDataApplyArgs& args,
                                     rpc::ResourceProviderReadDataApplyResponse* reply) {
  // An absent diff is not refused as it is for a resource: the provider receives the shared empty
  // change.
  framework::Provider::StateOutcome outcome =
      provider_->ReadDataApply(InfoOrEmpty(args.Info), args.Diff ? args.Diff.get() : &kNoChange);
  reply->State = std::move(outcome.state);
  reply->Error = rpc::ToBasicError(outcome.error);
  return Status::Ok();
}

// Like the resource list, this takes an unused argument and assigns the whole list to the reply.
Status ResourceProviderServer::Serve(rpc::calls::DataSources, Value&,
                                     std::vector<framework::DataSource>* reply) {
  *reply = provider_->DataSources();
  return Status::Ok();
}

// The returned closure owns the provider function and can run many times. Each run builds a
// separate provider, so dispensed servers share one only through what the function itself shares.
// A null provider becomes an error here, because the server dereferences its provider without
// checking.
rpc::PluginFactory ProviderPlugin(ProviderFunc provider_func) {
  return [provider_func = std::move(provider_func)](
             rpc::Broker& broker) -> Result<std::shared_ptr<rpc::PluginObject>> {
    std::unique_ptr<framework::Provider> provider = provider_func();
    if (!provider) return Status::Error("the provider factory built no provider");
    // Stores the address of the broker, not a share in it, so the returned object must not be used
    // after the connection's broker is gone.
    return std::shared_ptr<rpc::PluginObject>(
        std::make_shared<ResourceProviderServer>(&broker, std::move(provider)));
  };
}

}  // namespace mireval::protocol
