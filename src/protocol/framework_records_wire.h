/*
 * Describes at compile time how framework records map to named wire fields, so that the records
 * need no encoding code of their own. Each specialization of RecordTraits supplies the record's
 * wire name and a constexpr tuple that pairs field names with member pointers. The tuple order is
 * the travel order, so moving or inserting an entry changes the layout, and a member left out of
 * its tuple does not travel.
 */
#ifndef MIREVAL_PROTOCOL_FRAMEWORK_RECORDS_WIRE_H_
#define MIREVAL_PROTOCOL_FRAMEWORK_RECORDS_WIRE_H_

// How the framework's records travel: their names and travelling fields, in
// travel order. Private members (locks) never travel.

#include <string_view>
#include <tuple>

#include "framework/records.h"
#include "protocol/rpc/encoding/record_traits.h"

namespace mireval::rpc {

template <>
struct RecordTraits<framework::ResourceConfig> {
  using R = framework::ResourceConfig;
  static constexpr std::string_view kName = "ResourceConfig";
  // The wire names are literals, separate from the C++ members. Renaming a member only needs a new
  // pointer here, while changing the text changes what is sent.
  static constexpr auto kFields = std::make_tuple(
      Field("ComputedKeys", &R::ComputedKeys), Field("Raw", &R::Raw), Field("Config", &R::Config));
};

template <>
struct RecordTraits<framework::InstanceInfo> {
  using R = framework::InstanceInfo;
  static constexpr std::string_view kName = "InstanceInfo";
  static constexpr auto kFields = std::make_tuple(
      Field("Id", &R::Id), Field("ModulePath", &R::ModulePath), Field("Type", &R::Type));
};

template <>
struct RecordTraits<framework::EphemeralState> {
  using R = framework::EphemeralState;
  static constexpr std::string_view kName = "EphemeralState";
  static constexpr auto kFields =
      std::make_tuple(Field("ConnInfo", &R::ConnInfo), Field("Type", &R::Type));
};

// Meta also carries the time-limit record that EncodeTimeouts stores, so the limits reach the
// other side only while that field is listed.
template <>
struct RecordTraits<framework::InstanceState> {
  using R = framework::InstanceState;
  static constexpr std::string_view kName = "InstanceState";
  // This record's wire name is "ID", while InstanceInfo and InputOpts use "Id". The spellings are
  // independent and must not be unified.
  static constexpr auto kFields = std::make_tuple(
      Field("ID", &R::ID), Field("Attributes", &R::Attributes), Field("Ephemeral", &R::Ephemeral),
      Field("Meta", &R::Meta), Field("Tainted", &R::Tainted));
};

template <>
struct RecordTraits<framework::ResourceAttrDiff> {
  using R = framework::ResourceAttrDiff;
  static constexpr std::string_view kName = "ResourceAttrDiff";
  static constexpr auto kFields =
      std::make_tuple(Field("Old", &R::Old), Field("New", &R::New),
                      Field("NewComputed", &R::NewComputed), Field("NewRemoved", &R::NewRemoved),
                      Field("NewExtra", &R::NewExtra), Field("RequiresNew", &R::RequiresNew),
                      Field("Sensitive", &R::Sensitive), Field("Type", &R::Type));
};

// As with InstanceState, the planned time limits travel inside Meta.
template <>
struct RecordTraits<framework::InstanceDiff> {
  using R = framework::InstanceDiff;
  static constexpr std::string_view kName = "InstanceDiff";
  static constexpr auto kFields =
      std::make_tuple(Field("Attributes", &R::Attributes), Field("Destroy", &R::Destroy),
                      Field("DestroyDeposed", &R::DestroyDeposed),
                      Field("DestroyTainted", &R::DestroyTainted), Field("Meta", &R::Meta));
};

template <>
struct RecordTraits<framework::ResourceType> {
  using R = framework::ResourceType;
  static constexpr std::string_view kName = "ResourceType";
  static constexpr auto kFields =
      std::make_tuple(Field("Name", &R::Name), Field("Importable", &R::Importable));
};

template <>
struct RecordTraits<framework::DataSource> {
  using R = framework::DataSource;
  static constexpr std::string_view kName = "DataSource";
  // A single field is still wrapped in a tuple, so kFields has the same form for each record and
  // can be walked the same way.
  static constexpr auto kFields = std::make_tuple(Field("Name", &R::Name));
};

template <>
struct RecordTraits<framework::InputOpts> {
  using R = framework::InputOpts;
  static constexpr std::string_view kName = "InputOpts";
  static constexpr auto kFields =
      std::make_tuple(Field("Id", &R::Id), Field("Query", &R::Query),
                      Field("Description", &R::Description), Field("Default", &R::Default));
};

}  // namespace mireval::rpc

#endif  // MIREVAL_PROTOCOL_FRAMEWORK_RECORDS_WIRE_H_
