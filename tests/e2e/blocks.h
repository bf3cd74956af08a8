#ifndef MIREVAL_TESTS_E2E_BLOCKS_H_
#define MIREVAL_TESTS_E2E_BLOCKS_H_

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "framework/records.h"
#include "protocol/rpc/encoding/envelope_records.h"
#include "value/value.h"

namespace mireval::e2e {

// A block as the host sends it when every value is known: Raw and Config
// hold the same values.
inline framework::ResourceConfig Block(ValueMap values) {
  framework::ResourceConfig config;
  config.Raw = values;
  config.Config = std::move(values);
  return config;
}

// A provider block with all five attributes; `endpoint` points at the
// service (or anywhere, for calls that never reach it).
inline ValueMap ProviderValues(const std::string& endpoint = "http://127.0.0.1:1/") {
  return {{"username", Value::String("user")},
          {"password", Value::String("secret")},
          {"endpoint", Value::String(endpoint)},
          {"timeout", Value::Int(30)},
          {"max_retries", Value::String("0")}};
}

// The nine required attributes of a mireval_instance block.
inline ValueMap InstanceValues() {
  return {{"software_id", Value::String("sw-1")},
          {"resource_id", Value::String("res-1")},
          {"region_id", Value::String("region-1")},
          {"instance_type_id", Value::String("small")},
          {"isolated", Value::Bool(true)},
          {"key_pair_id", Value::String("kp-1")},
          {"disable_autostop", Value::String("0")},
          {"opened_port", Value::Int(8080)},
          {"name", Value::String("web")}};
}

inline framework::InstanceInfo Info(const std::string& type = "mireval_instance") {
  framework::InstanceInfo info;
  info.Id = type + ".test";
  info.ModulePath = {"root"};
  info.Type = type;
  return info;
}

inline std::optional<std::string> ErrorText(const std::unique_ptr<rpc::BasicError>& error) {
  if (!error) return std::nullopt;
  return error->Message;
}

}  // namespace mireval::e2e

#endif  // MIREVAL_TESTS_E2E_BLOCKS_H_
