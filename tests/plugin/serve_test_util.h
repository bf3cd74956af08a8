#ifndef MIREVAL_TESTS_PLUGIN_SERVE_TEST_UTIL_H_
#define MIREVAL_TESTS_PLUGIN_SERVE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "common/status.h"
#include "protocol/mux/session.h"
#include "protocol/rpc/broker.h"
#include "protocol/rpc/client.h"
#include "protocol/rpc/dispenser.h"
#include "protocol/rpc/registry.h"
#include "support/status_matchers.h"

namespace mireval::plugin::testing {

// A plug-in whose "Plugin.Next" answers 1, 2, 3, ...: a fresh one answers 1,
// which shows that every dispense made its own.
class Counter : public rpc::PluginObject {
 public:
  Status Register(rpc::ServiceRegistry* registry) override {
    return registry->Add<bool, uint64_t>("Plugin", "Next", [this](bool&, uint64_t* count) {
      *count = ++calls_;
      return Status::Ok();
    });
  }

 private:
  std::atomic<uint64_t> calls_{0};
};

// A new stream on `session`, as the host opens it; null (and a failed
// expectation) when it cannot be opened.
inline std::unique_ptr<mux::Stream> OpenStream(mux::Session* session) {
  auto opened = session->Open();
  EXPECT_OK(opened);
  return opened.ok() ? std::move(*opened) : nullptr;
}

// Dials the plug-in dispensed under broker id `id` on `session` and calls its
// "Plugin.Next" once: the count it answered, or why the dial or call failed.
inline Result<uint64_t> CallNext(mux::Session* session, uint32_t id) {
  rpc::Broker broker(session);
  Result<std::unique_ptr<mux::Stream>> stream = broker.Dial(id);
  if (!stream.ok()) return stream.status();
  rpc::Client plugin(std::move(*stream));
  uint64_t count = 0;
  Status s = plugin.Call("Plugin.Next", true, &count);
  if (!s.ok()) return s;
  return count;
}

}  // namespace mireval::plugin::testing

#endif  // MIREVAL_TESTS_PLUGIN_SERVE_TEST_UTIL_H_
