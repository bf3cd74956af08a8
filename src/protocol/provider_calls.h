#ifndef MIREVAL_PROTOCOL_PROVIDER_CALLS_H_
#define MIREVAL_PROTOCOL_PROVIDER_CALLS_H_

// The calls of the service "Plugin", each written once: its method name, its
// argument record and its reply record. The provider server registers exactly
// the calls of ProviderCalls and the host client makes them, so neither side
// spells a name or a record type of its own.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"
#include "framework/records.h"
#include "framework/schema.h"
#include "protocol/provider_records.h"
#include "protocol/rpc/client.h"
#include "protocol/rpc/registry.h"
#include "value/value.h"

namespace mireval::rpc::calls {

// The service every call below belongs to.
inline constexpr std::string_view kService = "Plugin";

// A method name as a template argument: the characters of a literal, with
// the "Plugin." prefix the whole "Service.Method" text carries.
template <size_t N>
struct MethodName {
  static constexpr size_t kPrefix = kService.size() + 1;

  constexpr MethodName(const char (&name)[N]) {  // NOLINT: implicit from a literal
    std::copy_n(kService.begin(), kService.size(), whole);
    whole[kService.size()] = '.';
    std::copy_n(name, N, whole + kPrefix);
  }

  char whole[kPrefix + N] = {};  // "Plugin.<name>" and its terminating zero
};

// One call of the service: `kMethod` is the method's own name ("Apply"),
// `kServiceMethod` the whole text a request carries ("Plugin.Apply"); `Arg`
// and `Reply` are the records that travel; `kPace` where the server may run
// it (below). Distinct calls are distinct types even when they share their
// records.
template <MethodName kName, typename ArgT, typename ReplyT, Pace kPaceOfCall = Pace::kMayWait>
struct Method {
  using Arg = ArgT;
  using Reply = ReplyT;
  static constexpr Pace kPace = kPaceOfCall;
  static constexpr std::string_view kServiceMethod{kName.whole, sizeof(kName.whole) - 1};
  static constexpr std::string_view kMethod = kServiceMethod.substr(kName.kPrefix);
};

// A list of calls, as a type.
template <typename... Calls>
struct CallList {};

// The calls of a provider, served on the provider stream. Calls that take no
// argument take an arbitrary value, sent as nil.
//
// A call is kQuick only when its framework operation computes on what the
// call carries and on the provider's declarations alone (including the
// schema's default, validation, state and suppress functions, which see
// values only): it is handed no meta value (so no service client), dials
// nothing through the broker, runs no sleep or timer, and takes only locks
// no slow call holds for long (the stop signal's, the log's). Stop is quick: it fires the
// stop signal and returns, never waiting for the Apply it stops. Every call
// that reaches the service or the host (Apply, Refresh, ImportState,
// ReadDataApply with the meta value; Input through the broker) may wait, and
// so does Configure: a provider's configure function may contact the service.
using Stop = Method<"Stop", Value, ResourceProviderStopResponse, Pace::kQuick>;
using Input = Method<"Input", ResourceProviderInputArgs, ResourceProviderInputResponse>;
using Validate = Method<"Validate", ResourceProviderValidateArgs, ResourceProviderValidateResponse,
                        Pace::kQuick>;
using ValidateResource = Method<"ValidateResource", ResourceProviderValidateResourceArgs,
                                ResourceProviderValidateResourceResponse, Pace::kQuick>;
using Configure = Method<"Configure", framework::ResourceConfig, ResourceProviderConfigureResponse>;
using Apply = Method<"Apply", ResourceProviderApplyArgs, ResourceProviderApplyResponse>;
using Diff = Method<"Diff", ResourceProviderDiffArgs, ResourceProviderDiffResponse, Pace::kQuick>;
using Refresh = Method<"Refresh", ResourceProviderRefreshArgs, ResourceProviderRefreshResponse>;
using ImportState =
    Method<"ImportState", ResourceProviderImportStateArgs, ResourceProviderImportStateResponse>;
using Resources = Method<"Resources", Value, std::vector<framework::ResourceType>, Pace::kQuick>;
using ValidateDataSource = Method<"ValidateDataSource", ResourceProviderValidateResourceArgs,
                                  ResourceProviderValidateResourceResponse, Pace::kQuick>;
using ReadDataDiff = Method<"ReadDataDiff", ResourceProviderReadDataDiffArgs,
                            ResourceProviderReadDataDiffResponse, Pace::kQuick>;
using ReadDataApply = Method<"ReadDataApply", ResourceProviderReadDataApplyArgs,
                             ResourceProviderReadDataApplyResponse>;
using DataSources = Method<"DataSources", Value, std::vector<framework::DataSource>, Pace::kQuick>;

using ProviderCalls =
    CallList<Stop, Input, Validate, ValidateResource, Configure, Apply, Diff, Refresh, ImportState,
             Resources, ValidateDataSource, ReadDataDiff, ReadDataApply, DataSources>;

// The calls of the host's user interface, served by the host on the broker
// stream a provider's Input names. Only provisioners write output; a provider
// never calls UserOutput.
using UserInput = Method<"Input", framework::InputOpts, UIInputInputResponse>;
using UserOutput = Method<"Output", std::string, Value>;

// Registers `function`, a `Status(C::Arg& arg, C::Reply* reply)`, as the call
// C in `registry`, with the call's pace. Fails as ServiceRegistry::Add does.
template <typename C, typename F>
Status Add(ServiceRegistry* registry, F function) {
  return registry->Add<typename C::Arg, typename C::Reply>(kService, C::kMethod,
                                                           std::move(function), C::kPace);
}

// Makes the call C through `client` and waits for its reply.
template <typename C>
Status Call(Client* client, const typename C::Arg& arg, typename C::Reply* reply) {
  return client->Call(C::kServiceMethod, arg, reply);
}

}  // namespace mireval::rpc::calls

#endif  // MIREVAL_PROTOCOL_PROVIDER_CALLS_H_
