#include "protocol/rpc/broker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/process_counts.h"
#include "rpc_test_util.h"
#include "support/status_matchers.h"

namespace mireval::rpc {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using testing::MuxPair;

Status WriteU32(Conn* stream, uint32_t value) {
  uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                      static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return stream->Write(bytes, 4);
}

Result<uint32_t> ReadU32(Conn* stream) {
  uint8_t bytes[4];
  size_t got = 0;
  while (got < 4) {
    Result<size_t> n = stream->Read(bytes + got, 4 - got);
    if (!n.ok()) return n.status();
    got += *n;
  }
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Reads until the end of the stream; true when it ended within `limit`.
bool EndsWithin(Conn* stream, milliseconds limit) {
  auto reading = std::async(std::launch::async, [stream] {
    uint8_t byte;
    for (;;) {
      Result<size_t> n = stream->Read(&byte, 1);
      if (!n.ok()) return n.status().end_of_stream();
    }
  });
  return reading.wait_for(limit) == std::future_status::ready && reading.get();
}

// The plug-in's broker with its accept loop running; the test is the host.
class BrokerTest : public ::testing::Test {
 protected:
  void Start(BrokerOptions options) {
    broker_ = std::make_unique<Broker>(pair_.plugin.get(), options);
    loop_ = std::thread([this] { broker_->AcceptLoop(); });
  }
  void Start() {
    BrokerOptions options;
    options.accept_timeout = milliseconds(200);
    options.unclaimed_timeout = milliseconds(200);
    Start(options);
  }

  void TearDown() override {
    (void)pair_.plugin->Close();
    if (loop_.joinable()) loop_.join();
    broker_.reset();
  }

  // The host opens a stream and announces `id` on it.
  std::unique_ptr<mux::Stream> Announce(uint32_t id) {
    auto opened = pair_.host->Open();
    EXPECT_OK(opened);
    EXPECT_OK(WriteU32(opened->get(), id));
    return std::move(*opened);
  }

  // Accept(id) must hand over a stream that carries data both ways after the ack.
  void ExpectPaired(Result<std::unique_ptr<mux::Stream>> accepted, mux::Stream* host, uint32_t id) {
    ASSERT_OK(accepted);
    Result<uint32_t> ack = ReadU32(host);
    ASSERT_OK(ack);
    EXPECT_EQ(*ack, id);
    ASSERT_OK(WriteU32(host, 0xA1B2C3D4));
    Result<uint32_t> data = ReadU32(accepted->get());
    ASSERT_OK(data);
    EXPECT_EQ(*data, 0xA1B2C3D4u);
  }

  MuxPair pair_;
  std::unique_ptr<Broker> broker_;
  std::thread loop_;
};

TEST_F(BrokerTest, IdsCountFromOneAndAreNeverRepeated) {
  Start();
  EXPECT_EQ(broker_->NextId(), 1u);
  EXPECT_EQ(broker_->NextId(), 2u);
  std::vector<std::future<std::vector<uint32_t>>> takers;
  for (int t = 0; t < 4; ++t) {
    takers.push_back(std::async(std::launch::async, [this] {
      std::vector<uint32_t> ids;
      for (int i = 0; i < 100; ++i) ids.push_back(broker_->NextId());
      return ids;
    }));
  }
  std::set<uint32_t> seen;
  for (auto& taker : takers) {
    for (uint32_t id : taker.get()) EXPECT_TRUE(seen.insert(id).second) << id;
  }
  EXPECT_EQ(seen.size(), 400u);
  EXPECT_EQ(*seen.begin(), 3u);
  EXPECT_EQ(*seen.rbegin(), 402u);
}

TEST_F(BrokerTest, AStreamThatArrivedBeforeTheAcceptIsTakenAtOnce) {
  // An accept that does not wait at all succeeds only with a stream already
  // in the pending entry; retry until the accept loop has handed it over.
  BrokerOptions options;
  options.accept_timeout = milliseconds(0);
  Start(options);
  auto host = Announce(1);
  Result<std::unique_ptr<mux::Stream>> accepted = Status::Error("not tried");
  for (int i = 0; i < 500 && !accepted.ok(); ++i) {
    accepted = broker_->Accept(1);
    if (!accepted.ok()) {
      EXPECT_EQ(accepted.status().message(), "timeout waiting for accept");
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
  ExpectPaired(std::move(accepted), host.get(), 1);
}

TEST_F(BrokerTest, AnAcceptWaitsForTheStreamThatArrivesLater) {
  Start();
  auto accepting = std::async(std::launch::async, [this] { return broker_->Accept(2); });
  std::this_thread::sleep_for(milliseconds(50));
  auto host = Announce(2);
  ExpectPaired(accepting.get(), host.get(), 2);
}

TEST_F(BrokerTest, AStreamNobodyAcceptsIsClosedAfterTheTimeout) {
  Start();
  auto started = Clock::now();
  auto host = Announce(7);
  EXPECT_TRUE(EndsWithin(host.get(), milliseconds(5000)));
  EXPECT_GE(Clock::now() - started, milliseconds(150));  // kept for its time first
}

TEST_F(BrokerTest, AnAcceptTimesOutAndALaterStreamForItsIdIsClosed) {
  Start();
  Result<std::unique_ptr<mux::Stream>> accepted = broker_->Accept(3);
  EXPECT_EQ(accepted.status().message(), "timeout waiting for accept");
  auto late = Announce(3);
  EXPECT_TRUE(EndsWithin(late.get(), milliseconds(5000)));
}

TEST_F(BrokerTest, ASecondStreamForAnOccupiedIdIsClosedAndBlocksNothing) {
  BrokerOptions options;  // waits long enough to tell "at once" from "after the timeout"
  options.unclaimed_timeout = std::chrono::seconds(30);
  Start(options);
  auto first = Announce(4);
  auto second = Announce(4);
  EXPECT_TRUE(EndsWithin(second.get(), milliseconds(5000)));
  // The broker still pairs other ids, and the first stream is still waiting.
  auto other = Announce(5);
  ExpectPaired(broker_->Accept(5), other.get(), 5);
  ExpectPaired(broker_->Accept(4), first.get(), 4);
}

TEST_F(BrokerTest, AStreamWhoseIdCannotBeReadIsClosedAndTheLoopGoesOn) {
  Start();
  auto opened = pair_.host->Open();
  ASSERT_OK(opened);
  const uint8_t half[2] = {1, 0};
  ASSERT_OK((*opened)->Write(half, 2));
  ASSERT_OK((*opened)->Close());
  auto host = Announce(6);
  ExpectPaired(broker_->Accept(6), host.get(), 6);
}

TEST_F(BrokerTest, AStreamThatNeverSendsItsIdIsClosedAfterTheLimitAndTheLoopGoesOn) {
  BrokerOptions options;
  options.id_timeout = milliseconds(100);
  options.accept_timeout = milliseconds(3000);
  Start(options);
  auto silent = pair_.host->Open();
  ASSERT_OK(silent);
  auto started = Clock::now();
  (*silent)->SetReadDeadline(started + milliseconds(2000));  // fails rather than hangs
  EXPECT_TRUE(EndsWithin(silent->get(), milliseconds(3000)));
  EXPECT_GE(Clock::now() - started, milliseconds(80));  // waited for its id first
  auto host = Announce(8);
  ExpectPaired(broker_->Accept(8), host.get(), 8);
}

TEST_F(BrokerTest, SilentStreamsEachCostTheirOwnWaitAndHoldUpNoOther) {
  BrokerOptions options;
  options.id_timeout = milliseconds(1500);
  options.accept_timeout = milliseconds(20000);
  Start(options);
  // Four streams that never name their id, then one that does: it is
  // paired at once, not after the silent ones' limits one after another.
  std::vector<std::unique_ptr<mux::Stream>> silent;
  for (int i = 0; i < 4; ++i) {
    auto opened = pair_.host->Open();
    ASSERT_OK(opened);
    silent.push_back(std::move(*opened));
  }
  const auto started = Clock::now();
  auto host = Announce(12);
  ExpectPaired(broker_->Accept(12), host.get(), 12);
  EXPECT_LT(Clock::now() - started, milliseconds(1200));
  // Each silent stream is still closed after its own limit.
  for (auto& stream : silent) EXPECT_TRUE(EndsWithin(stream.get(), milliseconds(5000)));
}

// Silent streams are taken off the session's backlog at once (each waits
// for its id on its own thread), so more of them than the backlog holds
// never make the session refuse the stream that names its id.
TEST(BrokerBacklogTest, SilentStreamsNeverFillTheBacklog) {
  mux::SessionOptions options = MuxPair::Quiet();
  options.accept_backlog = 4;
  MuxPair pair(options);
  BrokerOptions broker_options;
  broker_options.id_timeout = milliseconds(3000);
  Broker broker(pair.plugin.get(), broker_options);
  std::thread loop([&] { broker.AcceptLoop(); });
  std::vector<std::unique_ptr<mux::Stream>> silent;
  for (int i = 0; i < 12; ++i) {
    auto opened = pair.host->Open();  // waits while 4 are unacknowledged
    ASSERT_OK(opened);
    silent.push_back(std::move(*opened));
  }
  auto named = pair.host->Open();
  ASSERT_OK(named);
  ASSERT_OK(WriteU32(named->get(), 21));
  Result<std::unique_ptr<mux::Stream>> accepted = broker.Accept(21);
  ASSERT_OK(accepted);
  EXPECT_EQ(*ReadU32(named->get()), 21u);
  (void)pair.plugin->Close();
  loop.join();
}

// The broker's thread reads a stream's id only: once it has it, a reader
// that waits for the connection reads on, so nobody waits for the
// background receiver (whose delay here is longer than the test).
TEST(BrokerReadingTest, ReadingAnIdLeavesTheConnectionToTheReadersThatWait) {
  mux::SessionOptions options = MuxPair::Quiet();
  options.receive_takeover_delay = milliseconds(60000);
  MuxPair pair(options);
  auto [host_end, plugin_end] = pair.Connect();
  Broker broker(pair.plugin.get());
  std::thread loop([&] { broker.AcceptLoop(); });
  // The plug-in's side serves this stream: it echoes every 4 bytes.
  std::thread echo([&plugin_end = plugin_end] {
    for (Result<uint32_t> v = ReadU32(plugin_end.get()); v.ok(); v = ReadU32(plugin_end.get())) {
      if (!WriteU32(plugin_end.get(), *v).ok()) return;
    }
  });
  ASSERT_OK(WriteU32(host_end.get(), 1));
  ASSERT_EQ(*ReadU32(host_end.get()), 1u);  // the echo reads the connection now
  // A brokered stream nobody claims: its id is read by the broker's thread.
  auto unclaimed = pair.host->Open();
  ASSERT_OK(unclaimed);
  std::this_thread::sleep_for(milliseconds(100));  // its thread waits for the id by now
  ASSERT_OK(WriteU32(unclaimed->get(), 77));
  for (uint32_t round = 2; round < 6; ++round) {
    ASSERT_OK(WriteU32(host_end.get(), round));
    ASSERT_EQ(*ReadU32(host_end.get()), round);
  }
  EXPECT_EQ(pair.plugin->BackgroundTakeovers(), 0u);
  (void)pair.plugin->Close();
  loop.join();
  echo.join();
}

TEST_F(BrokerTest, WatchersOfStreamsNobodyTakesAreReleasedAsTheyEnd) {
  BrokerOptions options;
  options.unclaimed_timeout = milliseconds(1);
  Start(options);
  // Warm up: the first threads map stacks that later ones reuse.
  for (uint32_t id = 1000; id < 1010; ++id)
    EXPECT_TRUE(EndsWithin(Announce(id).get(), milliseconds(5000)));
  size_t before = mireval::testing::MappingCount();
  constexpr uint32_t kStreams = 300;
  for (uint32_t id = 1; id <= kStreams; ++id) {
    auto host = Announce(id);
    ASSERT_TRUE(EndsWithin(host.get(), milliseconds(5000)));
  }
  // Two mappings (stack and guard) per thread kept would be 600. A watcher
  // closes its stream just before its thread ends, so the last ones may still
  // be ending on a loaded machine: what stays for 10 s is kept.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (mireval::testing::MappingCount() >= before + kStreams / 3 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_LT(mireval::testing::MappingCount(), before + kStreams / 3);
}

TEST_F(BrokerTest, DialChecksTheAcknowledgement) {
  Start();
  // The host side answers by hand: with a wrong id, then through its own broker.
  auto answering = std::async(std::launch::async, [this] {
    auto accepted = pair_.host->Accept();
    EXPECT_OK(accepted);
    EXPECT_EQ(*ReadU32(accepted->get()), 3u);
    EXPECT_OK(WriteU32(accepted->get(), 9));
    return std::move(*accepted);
  });
  Result<std::unique_ptr<mux::Stream>> dialed = broker_->Dial(3);
  EXPECT_EQ(dialed.status().message(), "bad ack: 9 (expected 3)");
  auto host_end = answering.get();
  EXPECT_TRUE(EndsWithin(host_end.get(), milliseconds(5000)));  // the dialer closed it

  Broker host_broker(pair_.host.get());
  std::thread host_loop([&] { host_broker.AcceptLoop(); });
  auto accepting = std::async(std::launch::async, [&] { return host_broker.Accept(8); });
  Result<std::unique_ptr<mux::Stream>> good = broker_->Dial(8);
  ASSERT_OK(good);
  auto accepted = accepting.get();
  ASSERT_OK(accepted);
  ASSERT_OK(WriteU32(good->get(), 42));
  EXPECT_EQ(*ReadU32(accepted->get()), 42u);
  (void)pair_.host->Close();
  host_loop.join();
}

}  // namespace
}  // namespace mireval::rpc
