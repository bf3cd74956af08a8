// "Plugin.Input": the plug-in dials the host's user interface and asks for
// the provider texts missing from the block, in order, then closes it.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "e2e/blocks.h"
#include "e2e/plugin_fixture.h"
#include "protocol/rpc/basic_error.h"
#include "protocol/rpc/broker.h"
#include "protocol/rpc/registry.h"
#include "protocol/rpc/server.h"
#include "support/status_matchers.h"

namespace mireval::e2e {
namespace {

// Copies the four compared fields of an InputOpts, with a defaulted equality so that whole vectors
// of questions can be compared, order included.
struct Question {
  std::string Id, Query, Description, Default;
  bool operator==(const Question&) const = default;
};

// The questions the plug-in is expected to ask. Each Id is also the key under which the answer
// must appear in the returned Config map.
const Question kEndpoint{"endpoint", "endpoint", "The URL to the API", ""};
const Question kPassword{"password", "password",
                         "password used to authenticate with the service provider", ""};
const Question kUsername{"username", "username",
                         "username used to authenticate with the service provider", ""};

class InputTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    host_ = Launch();
    ASSERT_TRUE(host_);
  }

  // Answers every question with "answer-" and its Id, and records it.
  host::InputHandler Recorder() {
    // The handler keeps a pointer to the fixture, so it must not be called after the test object
    // is gone.
    return [this](const framework::InputOpts& q) -> Result<std::string> {
      // Appending is guarded in case questions are answered on a thread other than the test's.
      std::lock_guard<std::mutex> lock(mu_);
      asked_.push_back({q.Id, q.Query, q.Description, q.Default});
      return "answer-" + q.Id;
    };
  }

  // How the block travels: whole, without its Config map, or not at all.
  enum class Sent { kBlock, kWithoutConfigMap, kNothing };

  // A block whose Raw holds only `present` (Config likewise unless the map
  // is left out).
  static framework::ResourceConfig BlockWith(const std::vector<std::string>& present,
                                             Sent sent = Sent::kBlock) {
    // The test sends a null pointer in this case; the empty block only supplies the Raw and Config
    // values to compare with.
    if (sent == Sent::kNothing) return framework::ResourceConfig();
    ValueMap all = ProviderValues(), values;
    // The keys must exist in ProviderValues(): map indexing would otherwise quietly add a default
    // Value.
    for (const std::string& key : present) values[key] = all[key];
    framework::ResourceConfig block = KnownBlock(values);
    if (sent == Sent::kWithoutConfigMap) block.Config.reset();
    return block;
  }

  std::unique_ptr<host::Host> host_;
  std::mutex mu_;
  std::vector<Question> asked_;
};

// The second case also lacks timeout and max_retries, yet expects only password and username, so
// those two are not asked for. The fourth case sends username in Raw without a Config map and
// still expects no question about it, so Raw alone is enough for a text to count as present.
TEST_F(InputTest, AsksForEachMissingTextInOrderAndReturnsTheCompletedBlock) {
  struct Case {
    std::vector<std::string> present;
    Sent sent;
    std::vector<Question> expected;
  } cases[] = {
      {{"username", "timeout", "max_retries"}, Sent::kBlock, {kEndpoint, kPassword}},
      {{"endpoint"}, Sent::kBlock, {kPassword, kUsername}},
      {{}, Sent::kBlock, {kEndpoint, kPassword, kUsername}},
      {{"username"}, Sent::kWithoutConfigMap, {kEndpoint, kPassword}},
      {{}, Sent::kNothing, {kEndpoint, kPassword, kUsername}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.present) + " sent as " +
                 std::to_string(static_cast<int>(c.sent)));
    // The recorder appends, so questions from the previous case must be dropped first.
    asked_.clear();
    framework::ResourceConfig block = BlockWith(c.present, c.sent);
    Result<rpc::ResourceProviderInputResponse> reply =
        host_->provider().Input(c.sent == Sent::kNothing ? nullptr : &block, Recorder());
    ASSERT_OK(reply);
    EXPECT_EQ(ErrorText(reply->Error), std::nullopt);
    EXPECT_EQ(asked_, c.expected);
    ASSERT_TRUE(reply->Config);
    EXPECT_EQ(reply->Config->Raw, block.Raw);  // answers never go into Raw
    ASSERT_TRUE(reply->Config->Config);
    // Starts from the map that was sent, or from an empty one, and adds the answers. With username
    // sent only in Raw, the result therefore holds endpoint and password but no username.
    ValueMap expected_config = block.Config.value_or(ValueMap{});
    for (const Question& q : c.expected) expected_config[q.Id] = Value::String("answer-" + q.Id);
    EXPECT_EQ(*reply->Config->Config, expected_config);
  }
}

TEST_F(InputTest, NothingMissingAsksNothingButStillOpensAndClosesTheStream) {
  // The host's side of the user interface by hand, to see the stream come and go.
  rpc::Broker& broker = host_->connection().broker();
  uint32_t id = broker.NextId();
  std::atomic<bool> accepted{false}, closed{false};
  std::atomic<int> questions{0};
  // Accepting runs on its own thread because the Input call below blocks until the plug-in has
  // opened and closed this stream.
  std::thread user_interface([&] {
    Result<std::unique_ptr<mux::Stream>> stream = broker.Accept(id);
    // Returning here leaves `accepted` false, so a failed accept shows up in the checks after the
    // join.
    if (!stream.ok()) return;
    accepted = true;
    rpc::ServiceRegistry registry;
    // The extra parentheses keep the commas of the template arguments from splitting the macro's
    // argument.
    ASSERT_OK((registry.Add<framework::InputOpts, rpc::UIInputInputResponse>(
        "Plugin", "Input", [&](framework::InputOpts&, rpc::UIInputInputResponse*) {
          ++questions;
          return Status::Ok();
        })));
    rpc::ServeStream(stream->get(), registry);  // returns once the plug-in closes it
    closed = true;
  });
  framework::ResourceConfig block = KnownBlock(ProviderValues());
  Result<rpc::ResourceProviderInputResponse> reply =
      host_->provider().InputWithoutInterface(id, &block);
  // Join before the first fatal check: leaving the test with a joinable std::thread would
  // terminate the process, and the thread uses locals by reference.
  user_interface.join();

  ASSERT_OK(reply);
  EXPECT_FALSE(reply->Error);
  ASSERT_TRUE(reply->Config);
  EXPECT_TRUE(reply->Config->Equal(&block));
  EXPECT_TRUE(accepted);
  EXPECT_TRUE(closed);
  EXPECT_EQ(questions, 0);
}

// With only username present, endpoint is the first question. Its failure must stop the sequence,
// so password is never asked and the count stays at 1. The reply names the attribute before the
// handler's text and carries no partly completed block.
TEST_F(InputTest, AFailedQuestionEndsInputWithItsAttributeNamed) {
  framework::ResourceConfig block = BlockWith({"username"});
  int calls = 0;
  Result<rpc::ResourceProviderInputResponse> reply =
      host_->provider().Input(&block, [&](const framework::InputOpts&) -> Result<std::string> {
        ++calls;
        return Status::Error("no terminal");
      });
  ASSERT_OK(reply);
  EXPECT_EQ(ErrorText(reply->Error), "endpoint: no terminal");
  EXPECT_FALSE(reply->Config);
  EXPECT_EQ(calls, 1);
  // The provider stream keeps serving.
  EXPECT_OK(host_->provider().Resources());
}

// Nothing on the host side accepts id 4242, so the plug-in's attempt to reach the interface fails.
// That failure is expected inside the reply, with the call itself succeeding, and only its
// presence is checked, not its wording.
TEST_F(InputTest, AUserInterfaceTheHostNeverAcceptsAnswersTheBrokerError) {
  framework::ResourceConfig block = BlockWith({"username"});
  Result<rpc::ResourceProviderInputResponse> reply =
      host_->provider().InputWithoutInterface(4242, &block);
  ASSERT_OK(reply);
  ASSERT_TRUE(reply->Error);
  EXPECT_FALSE(reply->Error->Message.empty());
  EXPECT_FALSE(reply->Config);
  EXPECT_OK(host_->provider().Resources());
}

}  // namespace
}  // namespace mireval::e2e
