#ifndef MIREVAL_TESTS_SUPPORT_INSTANCE_BLOCK_H_
#define MIREVAL_TESTS_SUPPORT_INSTANCE_BLOCK_H_

// The configuration block of one instance resource, as tests, benchmarks and
// fuzz targets hand it to the provider. Header-only: users link the
// framework already.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/records.h"
#include "value/value.h"

namespace mireval::support {

// The names of the nine required attributes of an instance, in the order
// the resource declares them.
inline const std::vector<std::string>& InstanceKeys() {
  static const std::vector<std::string> kKeys = {"software_id",      "resource_id", "region_id",
                                                 "instance_type_id", "isolated",    "key_pair_id",
                                                 "disable_autostop", "opened_port", "name"};
  return kKeys;
}

// A block whose raw and interpolated forms both hold `values`: what the host
// sends when every value is known.
inline framework::ResourceConfig KnownBlock(ValueMap values) {
  framework::ResourceConfig config;
  config.Raw = values;
  config.Config = std::move(values);
  return config;
}
inline std::unique_ptr<framework::ResourceConfig> NewKnownBlock(ValueMap values) {
  return std::make_unique<framework::ResourceConfig>(KnownBlock(std::move(values)));
}

// Builds the nine required attributes of an instance. By default:
// software_id "sw-1", resource_id "res-2", region_id "reg-3",
// instance_type_id "t-4", isolated true, key_pair_id "kp-5",
// disable_autostop "0", opened_port "22", name "web". A test states only the
// values it is about: InstanceBlock().Set("opened_port", Value::Int(8080)).
class InstanceBlock {
 public:
  InstanceBlock()
      : values_{{"software_id", Value::String("sw-1")},
                {"resource_id", Value::String("res-2")},
                {"region_id", Value::String("reg-3")},
                {"instance_type_id", Value::String("t-4")},
                {"isolated", Value::Bool(true)},
                {"key_pair_id", Value::String("kp-5")},
                {"disable_autostop", Value::String("0")},
                {"opened_port", Value::String("22")},
                {"name", Value::String("web")}} {}

  // Every attribute the text "<name>-v", for resources that declare all
  // nine as texts.
  static InstanceBlock KeyTexts() {
    InstanceBlock block;
    for (const std::string& key : InstanceKeys()) block.values_[key] = Value::String(key + "-v");
    return block;
  }

  InstanceBlock& Set(const std::string& key, Value value) {
    values_[key] = std::move(value);
    return *this;
  }

  const ValueMap& values() const { return values_; }
  framework::ResourceConfig Config() const { return KnownBlock(values_); }
  std::unique_ptr<framework::ResourceConfig> NewConfig() const { return NewKnownBlock(values_); }

  // The values as the texts a state records: booleans "1"/"0", integers in
  // decimal, texts as they are.
  std::map<std::string, std::string> Texts() const {
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : values_) out[key] = TextOf(value);
    return out;
  }

 private:
  static std::string TextOf(const Value& value) {
    if (value.kind() == ValueKind::kBool) return value.AsBool() ? "1" : "0";
    if (value.is_signed()) return std::to_string(value.AsInt());
    return value.AsString();
  }

  ValueMap values_;
};

}  // namespace mireval::support

#endif  // MIREVAL_TESTS_SUPPORT_INSTANCE_BLOCK_H_
