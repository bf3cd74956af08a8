#ifndef MIREVAL_TESTS_E2E_BLOCKS_H_
#define MIREVAL_TESTS_E2E_BLOCKS_H_

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "framework/records.h"
#include "protocol/rpc/encoding/envelope_records.h"
#include "support/instance_block.h"
#include "value/value.h"

namespace mireval::e2e {

using support::KnownBlock;

// A provider block with all five attributes; `endpoint` points at the
// service (or anywhere, for calls that never reach it).
inline ValueMap ProviderValues(const std::string& endpoint = "http://127.0.0.1:1/") {
  return {{"username", Value::String("user")},
          {"password", Value::String("secret")},
          {"endpoint", Value::String(endpoint)},
          {"timeout", Value::Int(30)},
          {"max_retries", Value::String("0")}};
}

// The shared instance block, its port given as a number (as a configuration
// may write it).
inline ValueMap InstanceValues() {
  return support::InstanceBlock().Set("opened_port", Value::Int(8080)).values();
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
