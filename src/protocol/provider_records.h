/*
 * Declares the data that crosses the wire for provider calls: plain structs with no behaviour, and
 * for each one a RecordTraits specialization that pairs wire strings with pointers to members. On
 * the serving side, ResourceProviderServer takes an argument record, moves or borrows its parts
 * for one provider operation, and moves the results into the matching reply record. Null pointers
 * carry meaning throughout: an absent argument is replaced, passed on or refused depending on the
 * call, and an absent Error in a reply means success. A struct and its specialization must be
 * changed together, since a member left out of kFields is not part of the wire description.
 */
#ifndef MIREVAL_PROTOCOL_PROVIDER_RECORDS_H_
#define MIREVAL_PROTOCOL_PROVIDER_RECORDS_H_

// The argument and reply records of the resource-provider calls and of the
// user-interface call, with their wire descriptions. References (std::unique_ptr)
// are optional records; an absent one is not sent.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "framework/records.h"
#include "protocol/framework_records_wire.h"
#include "protocol/rpc/encoding/envelope_records.h"
#include "protocol/rpc/encoding/record_traits.h"

namespace mireval::rpc {

// Arguments of "Plugin.Input"; InputId names the broker stream on which the host serves its user
// interface.
struct ResourceProviderInputArgs {
  // Handed to Broker::Dial, which writes it at the head of a new stream and expects the same
  // number echoed back, so it must be an id the host is accepting on.
  uint32_t InputId = 0;
  // Moved out of the record by the server before the questions are asked; null is replaced there
  // by an empty block.
  std::unique_ptr<framework::ResourceConfig> Config;
};

// Arguments of "Plugin.Validate".
struct ResourceProviderValidateArgs {
  // Lent to the provider as a raw pointer while the record keeps ownership; null is passed on
  // unchanged.
  std::unique_ptr<framework::ResourceConfig> Config;
};

// Arguments of "Plugin.ValidateResource"; Type is the resource type or data source name.
struct ResourceProviderValidateResourceArgs {
  // Also the argument record when data sources are validated, so a change to this struct affects
  // both calls.
  std::unique_ptr<framework::ResourceConfig> Config;
  // An empty string is not checked for here or in the server; it reaches the provider's validation
  // as it stands.
  std::string Type;
};

// Arguments of "Plugin.Apply".
struct ResourceProviderApplyArgs {
  // When null, the server substitutes an instance that names no type, so the reply carries an
  // unknown-type error.
  std::unique_ptr<framework::InstanceInfo> Info;
  // Null is passed through to the provider's Apply, unlike in a refresh, where an empty state
  // takes its place.
  std::unique_ptr<framework::InstanceState> State;
  // Required for a resource type the provider declares: without it the server answers with an
  // error and never calls Apply. For an undeclared type an empty diff is used instead.
  std::unique_ptr<framework::InstanceDiff> Diff;
};

// Arguments of "Plugin.Diff".
struct ResourceProviderDiffArgs {
  std::unique_ptr<framework::InstanceInfo> Info;
  // Null is passed through to the provider's Diff, as is a null Config.
  std::unique_ptr<framework::InstanceState> State;
  std::unique_ptr<framework::ResourceConfig> Config;
};

// Arguments of "Plugin.Refresh".
struct ResourceProviderRefreshArgs {
  std::unique_ptr<framework::InstanceInfo> Info;
  // Null is replaced by a shared empty state, so the provider's Refresh does not receive a null
  // state from the server.
  std::unique_ptr<framework::InstanceState> State;
};

// Arguments of "Plugin.ImportState"; Id is the identifier to import.
struct ResourceProviderImportStateArgs {
  std::unique_ptr<framework::InstanceInfo> Info;
  // Held by value, so it has no absent form: an identifier that was never set is the empty string.
  std::string Id;
};

// Arguments of "Plugin.ReadDataDiff".
struct ResourceProviderReadDataDiffArgs {
  std::unique_ptr<framework::InstanceInfo> Info;
  // Passed on to the provider as null when absent; only Info gets a substitute in this call.
  std::unique_ptr<framework::ResourceConfig> Config;
};

// Arguments of "Plugin.ReadDataApply".
struct ResourceProviderReadDataApplyArgs {
  std::unique_ptr<framework::InstanceInfo> Info;
  // Null becomes an empty diff with no check of the type, which is more lenient than the rule for
  // applying a resource.
  std::unique_ptr<framework::InstanceDiff> Diff;
};

// Reply of "Plugin.Stop".
struct ResourceProviderStopResponse {
  // Null when the provider stopped without error; otherwise its Message holds the error text.
  std::unique_ptr<BasicError> Error;
};

// Reply of "Plugin.Input".
struct ResourceProviderInputResponse {
  // Filled only when the provider's Input succeeds; on failure it stays null and Error is set
  // instead.
  std::unique_ptr<framework::ResourceConfig> Config;
  std::unique_ptr<BasicError> Error;
};

// Reply of "Plugin.Validate".
struct ResourceProviderValidateResponse {
  // Plain text, independent of Errors: warnings can be present whether or not validation found
  // errors.
  std::vector<std::string> Warnings;
  // One record per validation error, in the provider's order; an empty vector means that
  // validation found none.
  std::vector<std::unique_ptr<BasicError>> Errors;
};

// Reply of "Plugin.ValidateResource".
struct ResourceProviderValidateResourceResponse {
  std::vector<std::string> Warnings;
  // Filled by the same helper as the reply of "Plugin.Validate", which relies on both structs
  // naming these two members alike.
  std::vector<std::unique_ptr<BasicError>> Errors;
};

// Reply of "Plugin.Configure".
struct ResourceProviderConfigureResponse {
  std::unique_ptr<BasicError> Error;
};

// Reply of "Plugin.Apply".
struct ResourceProviderApplyResponse {
  // Set independently of Error, so a failed apply can still return the state it reached. A reader
  // must not drop State just because Error is present.
  std::unique_ptr<framework::InstanceState> State;
  std::unique_ptr<BasicError> Error;
};

// Reply of "Plugin.Diff".
struct ResourceProviderDiffResponse {
  std::unique_ptr<framework::InstanceDiff> Diff;
  // Set from the same outcome as Diff, with neither field cleared on account of the other.
  std::unique_ptr<BasicError> Error;
};

// Reply of "Plugin.Refresh".
struct ResourceProviderRefreshResponse {
  // Whatever state the provider's outcome holds, including null, is moved here even when Error is
  // set.
  std::unique_ptr<framework::InstanceState> State;
  std::unique_ptr<BasicError> Error;
};

// Reply of "Plugin.ImportState".
struct ResourceProviderImportStateResponse {
  // A list despite the singular name, because one import can yield several instances; the wire
  // string is singular too.
  std::vector<std::unique_ptr<framework::InstanceState>> State;
  std::unique_ptr<BasicError> Error;
};

// Reply of "Plugin.ReadDataDiff".
struct ResourceProviderReadDataDiffResponse {
  // Produced by the provider's ReadDataDiff; a later "Plugin.ReadDataApply" call takes a record of
  // this same type as its Diff.
  std::unique_ptr<framework::InstanceDiff> Diff;
  std::unique_ptr<BasicError> Error;
};

// Reply of "Plugin.ReadDataApply".
struct ResourceProviderReadDataApplyResponse {
  std::unique_ptr<framework::InstanceState> State;
  std::unique_ptr<BasicError> Error;
};

// A question put to the host's user interface, the argument of a
// "Plugin.Input" call on the stream named by ResourceProviderInputArgs::InputId,
// travels as the framework's own record, framework::InputOpts.

// The user's answer to one question.
struct UIInputInputResponse {
  // Meaningful only when Error is null: RemoteUIInput checks Error first and ignores this text if
  // one is present.
  std::string Value;
  std::unique_ptr<BasicError> Error;
};

// Specializations must be visible before code first uses the traits of their record, which is why
// they sit beside the structs in this header and in the namespace of the primary template.
template <>
struct RecordTraits<ResourceProviderInputArgs> {
  using R = ResourceProviderInputArgs;
  static constexpr std::string_view kName = "ResourceProviderInputArgs";
  // Each wire string is written out separately from the member pointer, so renaming a C++ member
  // leaves the wire name alone, while editing the string changes it.
  static constexpr auto kFields =
      std::make_tuple(Field("InputId", &R::InputId), Field("Config", &R::Config));
};

template <>
struct RecordTraits<ResourceProviderValidateArgs> {
  using R = ResourceProviderValidateArgs;
  static constexpr std::string_view kName = "ResourceProviderValidateArgs";
  static constexpr auto kFields = std::make_tuple(Field("Config", &R::Config));
};

template <>
struct RecordTraits<ResourceProviderValidateResourceArgs> {
  using R = ResourceProviderValidateResourceArgs;
  static constexpr std::string_view kName = "ResourceProviderValidateResourceArgs";
  static constexpr auto kFields =
      std::make_tuple(Field("Config", &R::Config), Field("Type", &R::Type));
};

template <>
struct RecordTraits<ResourceProviderApplyArgs> {
  using R = ResourceProviderApplyArgs;
  static constexpr std::string_view kName = "ResourceProviderApplyArgs";
  // The tuple is a compile-time constant whose type encodes the type of each member, so code
  // walking it can handle each field by its own type without run-time lookup.
  static constexpr auto kFields =
      std::make_tuple(Field("Info", &R::Info), Field("State", &R::State), Field("Diff", &R::Diff));
};

template <>
struct RecordTraits<ResourceProviderDiffArgs> {
  using R = ResourceProviderDiffArgs;
  static constexpr std::string_view kName = "ResourceProviderDiffArgs";
  static constexpr auto kFields = std::make_tuple(
      Field("Info", &R::Info), Field("State", &R::State), Field("Config", &R::Config));
};

template <>
struct RecordTraits<ResourceProviderRefreshArgs> {
  using R = ResourceProviderRefreshArgs;
  static constexpr std::string_view kName = "ResourceProviderRefreshArgs";
  static constexpr auto kFields =
      std::make_tuple(Field("Info", &R::Info), Field("State", &R::State));
};

template <>
struct RecordTraits<ResourceProviderImportStateArgs> {
  using R = ResourceProviderImportStateArgs;
  static constexpr std::string_view kName = "ResourceProviderImportStateArgs";
  // Mixes an optional record with a plain string; the absent-when-null rule applies to Info alone.
  static constexpr auto kFields = std::make_tuple(Field("Info", &R::Info), Field("Id", &R::Id));
};

template <>
struct RecordTraits<ResourceProviderReadDataDiffArgs> {
  using R = ResourceProviderReadDataDiffArgs;
  static constexpr std::string_view kName = "ResourceProviderReadDataDiffArgs";
  static constexpr auto kFields =
      std::make_tuple(Field("Info", &R::Info), Field("Config", &R::Config));
};

template <>
struct RecordTraits<ResourceProviderReadDataApplyArgs> {
  using R = ResourceProviderReadDataApplyArgs;
  static constexpr std::string_view kName = "ResourceProviderReadDataApplyArgs";
  static constexpr auto kFields = std::make_tuple(Field("Info", &R::Info), Field("Diff", &R::Diff));
};

template <>
struct RecordTraits<ResourceProviderStopResponse> {
  using R = ResourceProviderStopResponse;
  static constexpr std::string_view kName = "ResourceProviderStopResponse";
  static constexpr auto kFields = std::make_tuple(Field("Error", &R::Error));
};

template <>
struct RecordTraits<ResourceProviderInputResponse> {
  using R = ResourceProviderInputResponse;
  static constexpr std::string_view kName = "ResourceProviderInputResponse";
  static constexpr auto kFields =
      std::make_tuple(Field("Config", &R::Config), Field("Error", &R::Error));
};

template <>
struct RecordTraits<ResourceProviderValidateResponse> {
  using R = ResourceProviderValidateResponse;
  static constexpr std::string_view kName = "ResourceProviderValidateResponse";
  static constexpr auto kFields =
      std::make_tuple(Field("Warnings", &R::Warnings), Field("Errors", &R::Errors));
};

template <>
struct RecordTraits<ResourceProviderValidateResourceResponse> {
  using R = ResourceProviderValidateResourceResponse;
  static constexpr std::string_view kName = "ResourceProviderValidateResourceResponse";
  // Same fields as the reply of "Plugin.Validate", yet a separate specialization, because traits
  // are selected by exact type and kName differs.
  static constexpr auto kFields =
      std::make_tuple(Field("Warnings", &R::Warnings), Field("Errors", &R::Errors));
};

template <>
struct RecordTraits<ResourceProviderConfigureResponse> {
  using R = ResourceProviderConfigureResponse;
  static constexpr std::string_view kName = "ResourceProviderConfigureResponse";
  static constexpr auto kFields = std::make_tuple(Field("Error", &R::Error));
};

template <>
struct RecordTraits<ResourceProviderApplyResponse> {
  using R = ResourceProviderApplyResponse;
  static constexpr std::string_view kName = "ResourceProviderApplyResponse";
  static constexpr auto kFields =
      std::make_tuple(Field("State", &R::State), Field("Error", &R::Error));
};

template <>
struct RecordTraits<ResourceProviderDiffResponse> {
  using R = ResourceProviderDiffResponse;
  static constexpr std::string_view kName = "ResourceProviderDiffResponse";
  static constexpr auto kFields =
      std::make_tuple(Field("Diff", &R::Diff), Field("Error", &R::Error));
};

template <>
struct RecordTraits<ResourceProviderRefreshResponse> {
  using R = ResourceProviderRefreshResponse;
  static constexpr std::string_view kName = "ResourceProviderRefreshResponse";
  static constexpr auto kFields =
      std::make_tuple(Field("State", &R::State), Field("Error", &R::Error));
};

template <>
struct RecordTraits<ResourceProviderImportStateResponse> {
  using R = ResourceProviderImportStateResponse;
  static constexpr std::string_view kName = "ResourceProviderImportStateResponse";
  static constexpr auto kFields =
      std::make_tuple(Field("State", &R::State), Field("Error", &R::Error));
};

template <>
struct RecordTraits<ResourceProviderReadDataDiffResponse> {
  using R = ResourceProviderReadDataDiffResponse;
  static constexpr std::string_view kName = "ResourceProviderReadDataDiffResponse";
  static constexpr auto kFields =
      std::make_tuple(Field("Diff", &R::Diff), Field("Error", &R::Error));
};

template <>
struct RecordTraits<ResourceProviderReadDataApplyResponse> {
  using R = ResourceProviderReadDataApplyResponse;
  static constexpr std::string_view kName = "ResourceProviderReadDataApplyResponse";
  static constexpr auto kFields =
      std::make_tuple(Field("State", &R::State), Field("Error", &R::Error));
};

// Describes the answer that the host sends back, so in this program's server it is read by
// RemoteUIInput rather than filled.
template <>
struct RecordTraits<UIInputInputResponse> {
  using R = UIInputInputResponse;
  static constexpr std::string_view kName = "UIInputInputResponse";
  static constexpr auto kFields =
      std::make_tuple(Field("Value", &R::Value), Field("Error", &R::Error));
};

}  // namespace mireval::rpc

#endif  // MIREVAL_PROTOCOL_PROVIDER_RECORDS_H_
