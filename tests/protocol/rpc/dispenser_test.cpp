#include "protocol/rpc/dispenser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "protocol/rpc/client.h"
#include "protocol/rpc/control.h"
#include "protocol/rpc/server.h"
#include "rpc_test_util.h"
#include "support/status_matchers.h"

namespace mireval::rpc {
namespace {

using testing::LogCapture;
using testing::MuxPair;

// A plug-in object with state of its own: "Plugin.Next" counts its calls.
class Counter : public PluginObject {
 public:
  Status Register(ServiceRegistry* registry) override {
    return registry->Add<bool, uint64_t>("Plugin", "Next", [this](bool&, uint64_t* count) {
      *count = ++calls_;
      return Status::Ok();
    });
  }

 private:
  std::atomic<uint64_t> calls_{0};
};

// An object that offers no method at all.
class Mute : public PluginObject {
 public:
  Status Register(ServiceRegistry*) override { return Status::Ok(); }
};

// One connection as the launch code sets it up: the control stream served
// with "Control" and "Dispenser", the broker's accept loop; the test is the
// host with a client on the control stream and a broker of its own.
class DispenserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_["counter"] = [this](Broker&) -> Result<std::shared_ptr<PluginObject>> {
      ++builds_;
      auto built = std::make_shared<Counter>();
      std::lock_guard<std::mutex> lock(built_mu_);
      last_built_ = built;
      return std::shared_ptr<PluginObject>(built);
    };
    table_["mute"] = [](Broker&) -> Result<std::shared_ptr<PluginObject>> {
      return std::shared_ptr<PluginObject>(std::make_shared<Mute>());
    };
    table_["broken"] = [](Broker&) -> Result<std::shared_ptr<PluginObject>> {
      return Status::Error("cannot build this one");
    };
    auto [host, plugin] = pair_.Connect();
    control_ = std::move(plugin);
    BrokerOptions options;
    options.accept_timeout = std::chrono::milliseconds(200);
    options.unclaimed_timeout = std::chrono::milliseconds(200);
    broker_ = std::make_unique<Broker>(pair_.plugin.get(), options);
    dispenser_ = std::make_unique<Dispenser>(broker_.get(), &table_, log_.logger());
    ASSERT_OK(RegisterControl(&registry_, &done_));
    ASSERT_OK(dispenser_->Register(&registry_));
    loop_ = std::thread([this] { broker_->AcceptLoop(); });
    server_ = std::thread([this] { ServeStream(control_.get(), registry_, log_.logger()); });
    host_ = std::make_unique<Client>(std::move(host));
    host_broker_ = std::make_unique<Broker>(pair_.host.get());
  }

  void TearDown() override {
    host_.reset();
    (void)pair_.plugin->Close();
    loop_.join();
    server_.join();
    dispenser_.reset();
    broker_.reset();
  }

  Result<uint32_t> Dispense(const std::string& name) {
    uint32_t id = 0;
    Status s = host_->Call("Dispenser.Dispense", name, &id);
    if (!s.ok()) return s;
    return id;
  }

  // Dials the dispensed object the way the host does.
  std::unique_ptr<Client> Connect(uint32_t id) {
    auto stream = host_broker_->Dial(id);
    EXPECT_OK(stream);
    if (!stream.ok()) return nullptr;
    return std::make_unique<Client>(std::move(*stream));
  }

  static uint64_t Next(Client* client) {
    uint64_t count = 0;
    EXPECT_OK(client->Call("Plugin.Next", true, &count));
    return count;
  }

  // Waits up to five seconds for `text` in the log.
  bool Logged(const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      if (log_.Text().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  MuxPair pair_;
  LogCapture log_;
  PluginTable table_;
  std::atomic<int> builds_{0};
  std::mutex built_mu_;
  std::weak_ptr<PluginObject> last_built_;  // guarded by built_mu_
  DoneSignal done_;
  ServiceRegistry registry_;
  std::unique_ptr<mux::Stream> control_;
  std::unique_ptr<Broker> broker_;
  std::unique_ptr<Dispenser> dispenser_;
  std::thread loop_;
  std::thread server_;
  std::unique_ptr<Client> host_;
  std::unique_ptr<Broker> host_broker_;
};

TEST_F(DispenserTest, TwoDispensesGiveIdsOneAndTwoAndTwoIndependentObjects) {
  Result<uint32_t> first = Dispense("counter");
  Result<uint32_t> second = Dispense("counter");
  ASSERT_OK(first);
  ASSERT_OK(second);
  EXPECT_EQ(*first, 1u);
  EXPECT_EQ(*second, 2u);
  EXPECT_EQ(builds_, 2);

  auto one = Connect(*first);
  auto two = Connect(*second);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(Next(one.get()), 1u);
  EXPECT_EQ(Next(one.get()), 2u);
  EXPECT_EQ(Next(two.get()), 1u);
  // A brokered stream serves "Plugin" only.
  uint64_t unused = 0;
  EXPECT_EQ(one->Call("Control.Quit", true, &unused).message(),
            "rpc: can't find service Control.Quit");
}

TEST_F(DispenserTest, NamesOutsideTheTableAndFactoryErrorsAreAnsweredAndServingGoesOn) {
  EXPECT_EQ(Dispense("nosuch").status().message(), "unknown plugin type: nosuch");
  EXPECT_EQ(Dispense("").status().message(), "unknown plugin type: ");
  EXPECT_EQ(Dispense("broken").status().message(), "cannot build this one");
  EXPECT_EQ(builds_, 0);
  // No id was taken by the failures.
  Result<uint32_t> id = Dispense("counter");
  ASSERT_OK(id);
  EXPECT_EQ(*id, 1u);
  auto client = Connect(*id);
  ASSERT_TRUE(client);
  EXPECT_EQ(Next(client.get()), 1u);
}

TEST_F(DispenserTest, AHostThatNeverConnectsIsLoggedAndTheObjectDropped) {
  Result<uint32_t> id = Dispense("counter");
  ASSERT_OK(id);
  EXPECT_TRUE(Logged("[ERR] plugin: plugin counter acceptance error: timeout waiting for accept"))
      << log_.Text();
  // Nothing keeps the object that was never served.
  bool dropped = false;
  for (int i = 0; i < 500 && !dropped; ++i) {
    {
      std::lock_guard<std::mutex> lock(built_mu_);
      dropped = last_built_.expired();
    }
    if (!dropped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(dropped);
  // The control stream is still served.
  EXPECT_EQ(*Dispense("counter"), 2u);
}

TEST_F(DispenserTest, AnObjectWithoutMethodsIsLoggedAndItsStreamClosed) {
  Result<uint32_t> id = Dispense("mute");
  ASSERT_OK(id);
  auto stream = host_broker_->Dial(*id);
  ASSERT_OK(stream);
  uint8_t byte;
  EXPECT_TRUE((*stream)->Read(&byte, 1).status().end_of_stream());  // closed, nothing served
  EXPECT_TRUE(Logged("[ERR] plugin: plugin mute registration error: ")) << log_.Text();
}

TEST_F(DispenserTest, QuitFiresTheDoneSignalOnceAndAlwaysSucceeds) {
  EmptyRecord reply;
  EXPECT_OK(host_->Call("Control.Quit", true, &reply));
  EXPECT_TRUE(done_.fired());
  EXPECT_OK(host_->Call("Control.Quit", false, &reply));
  done_.Wait();  // returns at once once fired
}

}  // namespace
}  // namespace mireval::rpc
