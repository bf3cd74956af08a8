#ifndef MIREVAL_TESTS_FRAMEWORK_INSTANCE_FIXTURE_H_
#define MIREVAL_TESTS_FRAMEWORK_INSTANCE_FIXTURE_H_

// A provider declared like the plug-in's own (five required provider
// attributes; one resource type with nine required and two computed texts,
// SchemaVersion 1) whose resource operations are scripted by FakeOps, so the
// framework's behaviour can be checked without the service.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/records.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "support/instance_block.h"

namespace mireval::framework::testing {

inline constexpr char kType[] = "mireval_instance";

using support::InstanceKeys;
using support::NewKnownBlock;

// What the fake operations do and what they saw. Not thread-safe.
struct FakeOps {
  // Create: sets `id` (unless empty), then fails with `create_error` or
  // writes both addresses.
  std::string id = "i-100";
  std::string external_ip = "198.51.100.7";
  std::string internal_ip = "10.0.0.7";
  Status create_error;
  // Read: fails with `read_error`, else drops the instance when
  // `read_drops`, else writes `external_ip`/`internal_ip`.
  Status read_error;
  bool read_drops = false;
  Status delete_error;

  std::vector<std::string> calls;  // "create", "read", "update", "delete"
  std::vector<void*> metas;        // the meta value of each call
  bool saw_new_resource = false;
};

// Every required attribute the text "<name>-v".
inline ValueMap InstanceConfig() { return support::InstanceBlock::KeyTexts().values(); }

inline ValueMap ProviderConfig() {
  return {{"username", Value::String("u")},
          {"password", Value::String("p")},
          {"endpoint", Value::String("https://api.example/")},
          {"timeout", Value::Int(30)},
          {"max_retries", Value::String("3")}};
}

inline Resource InstanceResource(FakeOps* ops) {
  Resource r;
  for (const std::string& k : InstanceKeys()) r.Schema[k] = {.Type = TypeString, .Required = true};
  r.Schema["external_ip_address"] = {.Type = TypeString, .Computed = true};
  r.Schema["internal_ip_address"] = {.Type = TypeString, .Computed = true};
  r.SchemaVersion = 1;
  r.Create = [ops](ResourceData* d, void* meta) {
    ops->calls.push_back("create");
    ops->metas.push_back(meta);
    ops->saw_new_resource = d->IsNewResource();
    if (!ops->id.empty()) d->SetId(ops->id);
    if (!ops->create_error.ok()) return ops->create_error;
    (void)d->Set("external_ip_address", Value::String(ops->external_ip));
    (void)d->Set("internal_ip_address", Value::String(ops->internal_ip));
    return Status::Ok();
  };
  r.Read = [ops](ResourceData* d, void* meta) {
    ops->calls.push_back("read");
    ops->metas.push_back(meta);
    if (!ops->read_error.ok()) return ops->read_error;
    if (ops->read_drops) {
      d->SetId("");
      return Status::Ok();
    }
    (void)d->Set("external_ip_address", Value::String(ops->external_ip));
    (void)d->Set("internal_ip_address", Value::String(ops->internal_ip));
    return Status::Ok();
  };
  r.Update = [ops](ResourceData*, void* meta) {
    ops->calls.push_back("update");
    ops->metas.push_back(meta);
    return Status::Ok();
  };
  r.Delete = [ops](ResourceData* d, void* meta) {
    ops->calls.push_back("delete");
    ops->metas.push_back(meta);
    if (!ops->delete_error.ok()) return ops->delete_error;
    d->SetId("");
    return Status::Ok();
  };
  return r;
}

// The configured client of the fake provider.
struct FakeClient {
  std::string username;
  int64_t timeout = 0;
};

inline std::unique_ptr<Provider> InstanceProvider(FakeOps* ops) {
  auto p = std::make_unique<Provider>();
  p->Schema = {
      {"username", {.Type = TypeString, .Required = true, .Description = "the user"}},
      {"password", {.Type = TypeString, .Required = true, .Description = "the password"}},
      {"endpoint", {.Type = TypeString, .Required = true, .Description = "the URL"}},
      {"timeout", {.Type = TypeInt, .Required = true, .Description = "the wait"}},
      {"max_retries", {.Type = TypeInt, .Required = true, .Description = "the retries"}},
  };
  p->ResourcesMap[kType] = InstanceResource(ops);
  p->ConfigureFunc = [](ResourceData* d) -> Result<MetaValue> {
    auto client = std::make_shared<FakeClient>();
    Value user = d->Get("username");
    Value timeout = d->Get("timeout");
    client->username = user.is_string() ? user.AsString() : "";
    client->timeout = timeout.is_signed() ? timeout.AsInt() : -1;
    return MetaValue(client);
  };
  return p;
}

}  // namespace mireval::framework::testing

#endif  // MIREVAL_TESTS_FRAMEWORK_INSTANCE_FIXTURE_H_
