/*
 * Forwards driver calls to the provider client and folds two ways of failing, a call that did not
 * succeed and a reply that carries an error, into the driver's own answer types. The call's own
 * status is looked at first, because the reply may be read only when it is ok. Nothing is kept
 * between calls except the borrowed client.
 */
#include "driver/host_calls.h"

namespace mireval::driver {

namespace {

Status ErrorOf(const std::unique_ptr<rpc::BasicError>& error) {
  // A null pointer is how a reply says that nothing went wrong.
  return error ? Status::Error(error->Message) : Status::Ok();
}

template <typename Reply>
Result<Findings> FindingsOf(Result<Reply> reply) {
  if (!reply.ok()) return reply.status();
  Findings findings;
  findings.warnings = std::move(reply->Warnings);
  // A null entry still adds an empty text, so the number of errors is kept and the list does not
  // become empty.
  for (const auto& error : reply->Errors) findings.errors.push_back(error ? error->Message : "");
  return findings;
}

template <typename Reply>
StateAnswer StateAnswerOf(Result<Reply> reply) {
  StateAnswer answer;
  if (!reply.ok()) {
    answer.error = reply.status();
    // Tells a failed call apart from a plug-in that answered with an error, as both fill in
    // `error`.
    answer.replied = false;
    return answer;
  }
  // The state is handed over even when the reply also has an error, so the caller can see both.
  answer.state = std::move(reply->State);
  answer.error = ErrorOf(reply->Error);
  return answer;
}

}  // namespace

Result<std::unique_ptr<framework::ResourceConfig>> HostPluginCalls::Input(
    const framework::ResourceConfig& config, const AskFunction& ask) {
  auto reply = provider_->Input(&config, [&ask](const framework::InputOpts& opts) {
    return ask(Question{opts.Id, opts.Query, opts.Description, opts.Default});
  });
  if (!reply.ok()) return reply.status();
  if (reply->Error) return Status::Error(reply->Error->Message);
  // A successful reply without a configuration gives the caller a copy of the one it passed in.
  if (!reply->Config) return config.DeepCopy();
  return std::move(reply->Config);
}

Result<Findings> HostPluginCalls::Validate(const framework::ResourceConfig& config) {
  return FindingsOf(provider_->Validate(&config));
}

Result<Findings> HostPluginCalls::ValidateResource(const std::string& type,
                                                   const framework::ResourceConfig& config) {
  return FindingsOf(provider_->ValidateResource(type, &config));
}

Status HostPluginCalls::Configure(const framework::ResourceConfig& config) {
  auto reply = provider_->Configure(config);
  if (!reply.ok()) return reply.status();
  return ErrorOf(reply->Error);
}

DiffAnswer HostPluginCalls::Diff(const framework::InstanceInfo& info,
                                 const framework::InstanceState* state,
                                 const framework::ResourceConfig& config) {
  DiffAnswer answer;
  auto reply = provider_->Diff(&info, state, &config);
  if (!reply.ok()) {
    answer.error = reply.status();
    return answer;
  }
  answer.diff = std::move(reply->Diff);
  answer.error = ErrorOf(reply->Error);
  return answer;
}

StateAnswer HostPluginCalls::Apply(const framework::InstanceInfo& info,
                                   const framework::InstanceState* state,
                                   const framework::InstanceDiff& diff) {
  return StateAnswerOf(provider_->Apply(&info, state, &diff));
}

StateAnswer HostPluginCalls::Refresh(const framework::InstanceInfo& info,
                                     const framework::InstanceState& state) {
  return StateAnswerOf(provider_->Refresh(&info, &state));
}

Status HostPluginCalls::Stop() {
  auto reply = provider_->Stop();
  if (!reply.ok()) return reply.status();
  return ErrorOf(reply->Error);
}

}  // namespace mireval::driver
