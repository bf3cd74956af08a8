// Two sessions talking to each other over a socketpair.

#include "protocol/mux/session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/process_counts.h"
#include "protocol/mux/raw_peer.h"
#include "support/status_matchers.h"

namespace mireval::mux {
namespace {

using namespace std::chrono_literals;
using mireval::testing::OpenDescriptors;
using mireval::testing::VoluntarySwitches;
using testing::LogCapture;
using testing::QuietOptions;
using testing::ReadText;
using testing::WriteText;

class SessionPairTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(QuietOptions()); }

  // `socket_buffer` > 0: the socket's send buffers are that small.
  void Start(SessionOptions options, int socket_buffer = 0) {
    auto [a, b] = testing::SocketPair();
    ASSERT_GE(a, 0);
    for (int fd : {a, b}) {
      if (socket_buffer > 0) {
        ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &socket_buffer, sizeof socket_buffer), 0);
      }
    }
    client_ = Session::Start(a, Role::kClient, client_log_.logger(), options);
    server_ = Session::Start(b, Role::kServer, server_log_.logger(), options);
  }

  // Opens a stream on `opener` and accepts it on `acceptor`.
  std::pair<std::unique_ptr<Stream>, std::unique_ptr<Stream>> Connect(Session* opener,
                                                                      Session* acceptor) {
    auto opened = opener->Open();
    EXPECT_OK(opened);
    auto accepted = acceptor->Accept();
    EXPECT_OK(accepted);
    if (!opened.ok() || !accepted.ok()) return {};
    EXPECT_EQ((*opened)->id(), (*accepted)->id());
    return {std::move(opened).value(), std::move(accepted).value()};
  }

  LogCapture client_log_;
  LogCapture server_log_;
  std::unique_ptr<Session> client_;
  std::unique_ptr<Session> server_;
};

TEST_F(SessionPairTest, BytesFlowBothWaysAndCloseEndsTheStream) {
  auto [c, s] = Connect(client_.get(), server_.get());
  ASSERT_TRUE(c && s);
  ASSERT_OK(WriteText(c.get(), "hello"));
  EXPECT_EQ(ReadText(s.get(), 2), "he");
  EXPECT_EQ(s->Buffered(), 3u);  // a frame arrives whole
  EXPECT_EQ(ReadText(s.get(), 3), "llo");
  EXPECT_EQ(s->Buffered(), 0u);
  ASSERT_OK(WriteText(s.get(), "world!"));
  EXPECT_EQ(ReadText(c.get(), 6), "world!");

  ASSERT_OK(WriteText(c.get(), "tail"));
  ASSERT_OK(c->Close());
  EXPECT_EQ(ReadText(s.get(), 4), "tail");  // bytes before FIN are delivered
  uint8_t byte;
  EXPECT_TRUE(s->Read(&byte, 1).status().end_of_stream());
  // RemoteClose can still be written to; LocalClose cannot.
  EXPECT_OK(WriteText(s.get(), "late"));
  EXPECT_EQ(WriteText(c.get(), "x").message(), "stream closed");
}

TEST_F(SessionPairTest, IdsFollowTheRoles) {
  // Table: who opens, the ids its first three streams get.
  struct Case {
    Session* opener;
    Session* acceptor;
    std::vector<uint32_t> ids;
  };
  for (const Case& c : {Case{client_.get(), server_.get(), {1, 3, 5}},
                        Case{server_.get(), client_.get(), {2, 4, 6}}}) {
    for (uint32_t id : c.ids) {
      auto [opened, accepted] = Connect(c.opener, c.acceptor);
      ASSERT_TRUE(opened);
      EXPECT_EQ(opened->id(), id);
    }
  }
}

TEST_F(SessionPairTest, LargeTransfersOnConcurrentStreamsArriveIntact) {
  constexpr size_t kStreams = 4;
  constexpr size_t kSize = 3 * 262144 + 12345;  // several windows' worth
  std::vector<std::unique_ptr<Stream>> senders, receivers;
  for (size_t i = 0; i < kStreams; ++i) {
    auto [c, s] = Connect(client_.get(), server_.get());
    ASSERT_TRUE(c && s);
    senders.push_back(std::move(c));
    receivers.push_back(std::move(s));
  }
  std::vector<std::thread> threads;
  std::vector<std::string> sent(kStreams), got(kStreams);
  for (size_t i = 0; i < kStreams; ++i) {
    sent[i].resize(kSize);
    for (size_t j = 0; j < kSize; ++j) sent[i][j] = static_cast<char>((j * 31 + i) % 251);
    threads.emplace_back([&, i] {
      EXPECT_OK(WriteText(senders[i].get(), sent[i]));
      EXPECT_OK(senders[i]->Close());
    });
    threads.emplace_back([&, i] {
      got[i] = ReadText(receivers[i].get(), kSize + 1);  // reads up to the FIN
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < kStreams; ++i) EXPECT_TRUE(got[i] == sent[i]) << "stream " << i;
}

TEST_F(SessionPairTest, PingMeasuresARoundTrip) {
  auto rtt = client_->Ping();
  ASSERT_OK(rtt);
  EXPECT_GT(rtt->count(), 0);
  EXPECT_OK(server_->Ping());
}

TEST_F(SessionPairTest, CloseEndsEveryOperation) {
  auto [c, s] = Connect(client_.get(), server_.get());
  ASSERT_TRUE(c && s);
  ASSERT_OK(WriteText(s.get(), "buffered"));
  while (client_->NumStreams() == 0) std::this_thread::yield();
  std::this_thread::sleep_for(20ms);  // let "buffered" arrive

  std::atomic<bool> accept_returned{false};
  std::thread acceptor([&] {
    auto r = client_->Accept();
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.status().message(), "session shutdown");
    accept_returned = true;
  });
  ASSERT_OK(client_->Close());
  acceptor.join();
  EXPECT_TRUE(accept_returned);
  EXPECT_TRUE(client_->IsClosed());
  ASSERT_OK(client_->Close());  // twice is harmless

  EXPECT_EQ(ReadText(c.get(), 8), "buffered");  // drained, then the end
  uint8_t byte;
  EXPECT_TRUE(c->Read(&byte, 1).status().end_of_stream());
  EXPECT_EQ(WriteText(c.get(), "x").message(), "stream closed");
  EXPECT_EQ(client_->Open().status().message(), "session shutdown");
  EXPECT_EQ(client_->Ping().status().message(), "session shutdown");

  // The peer sees the end of the connection.
  auto r = server_->Accept();
  EXPECT_TRUE(r.status().end_of_stream());
  EXPECT_TRUE(s->Read(&byte, 1).status().end_of_stream());
}

TEST_F(SessionPairTest, StreamsOutliveTheirSession) {
  auto [c, s] = Connect(client_.get(), server_.get());
  ASSERT_TRUE(c && s);
  client_.reset();
  uint8_t byte;
  EXPECT_TRUE(c->Read(&byte, 1).status().end_of_stream());
  EXPECT_FALSE(WriteText(c.get(), "x").ok());
  EXPECT_OK(c->Close());
  c.reset();
  EXPECT_TRUE(s->Read(&byte, 1).status().end_of_stream());
}

TEST_F(SessionPairTest, ReadBlocksUntilDataThenUnblocksOnClose) {
  auto [c, s] = Connect(client_.get(), server_.get());
  ASSERT_TRUE(c && s);
  std::thread writer([&c = c] {
    std::this_thread::sleep_for(30ms);
    EXPECT_OK(WriteText(c.get(), "x"));
    std::this_thread::sleep_for(30ms);
    EXPECT_OK(c->Close());
  });
  EXPECT_EQ(ReadText(s.get(), 1), "x");
  uint8_t byte;
  EXPECT_TRUE(s->Read(&byte, 1).status().end_of_stream());
  writer.join();
}

// The connection is read by the threads that wait for it; these cases leave
// none waiting, or have them take turns, and the session still moves.
TEST_F(SessionPairTest, TheConnectionIsReadWhileNoThreadWaitsForIt) {
  auto [c, s] = Connect(client_.get(), server_.get());
  ASSERT_TRUE(c && s);
  ASSERT_OK(WriteText(c.get(), "hello"));
  EXPECT_EQ(ReadText(s.get(), 5), "hello");
  // Nobody on the server side reads now, yet pings are answered and a new
  // stream with its bytes arrives.
  EXPECT_OK(client_->Ping());
  auto opened = client_->Open();
  ASSERT_OK(opened);
  ASSERT_OK(WriteText(opened->get(), "late"));
  auto accepted = server_->Accept();
  ASSERT_OK(accepted);
  for (int i = 0; i < 500 && (*accepted)->Buffered() < 4; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ((*accepted)->Buffered(), 4u);
  EXPECT_EQ(ReadText(accepted->get(), 4), "late");
}

TEST_F(SessionPairTest, WritesThatFillTheConnectionBothWaysComplete) {
  auto [c, s] = Connect(client_.get(), server_.get());
  ASSERT_TRUE(c && s);
  // A whole window each way, more than the socket holds: each side's frame
  // is only written while the other side reads, and nobody calls Read.
  const std::string from_client(262144, 'c'), from_server(262144, 's');
  auto client_write = std::async(
      std::launch::async, [&c = c, &from_client] { return WriteText(c.get(), from_client); });
  EXPECT_OK(WriteText(s.get(), from_server));
  EXPECT_OK(client_write.get());
  EXPECT_EQ(ReadText(s.get(), from_client.size()), from_client);
  EXPECT_EQ(ReadText(c.get(), from_server.size()), from_server);
}

TEST_F(SessionPairTest, ReadersOfManyStreamsTakeTurnsReadingTheConnection) {
  constexpr size_t kStreams = 3;
  constexpr int kRounds = 200;
  std::vector<std::unique_ptr<Stream>> near, far;
  for (size_t i = 0; i < kStreams; ++i) {
    auto [c, s] = Connect(client_.get(), server_.get());
    ASSERT_TRUE(c && s);
    near.push_back(std::move(c));
    far.push_back(std::move(s));
  }
  std::vector<std::thread> echoes;
  for (auto& stream : far) {
    echoes.emplace_back([&stream] {
      for (int round = 0; round < kRounds; ++round) {
        std::string message = ReadText(stream.get(), 8);
        if (message.size() != 8 || !WriteText(stream.get(), message).ok()) return;
      }
    });
  }
  // Each message wakes another stream's reader on the far side.
  for (int round = 0; round < kRounds; ++round) {
    for (size_t i = 0; i < kStreams; ++i) {
      char message[9];
      std::snprintf(message, sizeof message, "%zu:%06d", i, round);
      ASSERT_OK(WriteText(near[i].get(), message));
      ASSERT_EQ(ReadText(near[i].get(), 8), message);
    }
  }
  for (std::thread& echo : echoes) echo.join();
}

// Readers that leave the connection once they have their bytes (callers
// awaiting replies) hand the reading on to those that wait. The background
// receiver's delay is longer than the test, so any wait for it fails it.
class ReadingHandOnTest : public SessionPairTest {
 protected:
  void SetUp() override {
    SessionOptions options = QuietOptions();
    options.receive_takeover_delay = 60s;
    Start(options);
  }

  // The far side answers every 4 bytes on `stream` with the same 4 bytes.
  static std::thread Echo(Stream* stream) {
    return std::thread([stream] {
      for (std::string m; (m = ReadText(stream, 4)).size() == 4 && WriteText(stream, m).ok();) {
      }
    });
  }
};

TEST_F(ReadingHandOnTest, ACallerThatHasItsReplyLeavesTheReadingToTheServingReader) {
  // The server side serves one stream (an echo that always comes back to
  // read) and calls the client side on another, as a plug-in asks its host.
  auto [served_near, served_far] = Connect(client_.get(), server_.get());
  auto [call_far, call_near] = Connect(server_.get(), client_.get());
  ASSERT_TRUE(served_far && call_far);
  call_far->SetReaderHabit(ReaderHabit::kLeaves);
  served_near->SetReaderHabit(ReaderHabit::kLeaves);  // the host's caller too
  std::thread serving = Echo(served_far.get());
  std::thread answering = Echo(call_near.get());
  ASSERT_OK(WriteText(served_near.get(), "warm"));
  ASSERT_EQ(ReadText(served_near.get(), 4), "warm");
  for (int round = 0; round < 20; ++round) {
    // The call: its reply is read for, or by, the calling thread, which
    // then goes away; the next request on the served stream is read at once.
    ASSERT_OK(WriteText(call_far.get(), "call"));
    ASSERT_EQ(ReadText(call_far.get(), 4), "call");
    ASSERT_OK(WriteText(served_near.get(), "diff"));
    ASSERT_EQ(ReadText(served_near.get(), 4), "diff");
  }
  EXPECT_EQ(server_->BackgroundTakeovers(), 0u);
  ASSERT_OK(served_near->Close());
  ASSERT_OK(call_near->Close());
  serving.join();
  answering.join();
}

TEST_F(ReadingHandOnTest, CallersOnTwoStreamsEachGetTheirReplyWithoutTheBackgroundReceiver) {
  constexpr size_t kCallers = 4;
  std::vector<std::unique_ptr<Stream>> near, far;
  std::vector<std::thread> echoes;
  for (size_t i = 0; i < kCallers; ++i) {
    auto [c, s] = Connect(client_.get(), server_.get());
    ASSERT_TRUE(c && s);
    c->SetReaderHabit(ReaderHabit::kLeaves);
    near.push_back(std::move(c));
    far.push_back(std::move(s));
    echoes.push_back(Echo(far.back().get()));
  }
  // Each caller makes its calls; after each reply it goes away for a while
  // (sleeps), so the others' replies must be read by one of them.
  std::vector<std::thread> callers;
  for (size_t i = 0; i < kCallers; ++i) {
    callers.emplace_back([stream = near[i].get()] {
      for (int round = 0; round < 30; ++round) {
        if (!WriteText(stream, "call").ok() || ReadText(stream, 4) != "call") return;
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(client_->BackgroundTakeovers(), 0u);
  for (auto& stream : near) ASSERT_OK(stream->Close());
  for (std::thread& echo : echoes) echo.join();
}

TEST_F(ReadingHandOnTest, ThreadsThatWaitToWriteLeaveTheConnectionToTheReaders) {
  // Every stream's peer writes all it has before it reads the echo, through
  // sockets that hold little: the echoes' replies fill the connection and
  // their writers wait for it while requests still come in, and the peers
  // wait to write while the replies come. Nobody else reads, so a waiting
  // writer must not leave the connection unread (on either side).
  for (int streams : {1, 16}) {
    SCOPED_TRACE(std::to_string(streams) + " streams");
    SessionOptions options = QuietOptions();
    options.receive_takeover_delay = 60s;
    Start(options, /*socket_buffer=*/4096);
    const std::string data(192 * 1024, 'x');
    std::vector<std::unique_ptr<Stream>> near, far;
    std::vector<std::thread> echoes, peers;
    for (int i = 0; i < streams; ++i) {
      auto [c, s] = Connect(client_.get(), server_.get());
      ASSERT_TRUE(c && s);
      near.push_back(std::move(c));
      far.push_back(std::move(s));
      echoes.emplace_back([stream = far.back().get()] {
        uint8_t chunk[16384];
        for (Result<size_t> n = stream->Read(chunk, sizeof chunk); n.ok();
             n = stream->Read(chunk, sizeof chunk)) {
          if (!stream->Write(chunk, *n).ok()) return;
        }
      });
    }
    std::atomic<int> intact{0};
    for (size_t i = 0; i < near.size(); ++i) {
      peers.emplace_back([&, stream = near[i].get()] {
        stream->SetReaderHabit(ReaderHabit::kLeaves);  // a caller: gone once it has its reply
        if (WriteText(stream, data).ok() && ReadText(stream, data.size()) == data) ++intact;
      });
    }
    for (std::thread& peer : peers) peer.join();
    EXPECT_EQ(intact, streams);
    EXPECT_EQ(server_->BackgroundTakeovers(), 0u);
    EXPECT_EQ(client_->BackgroundTakeovers(), 0u);
    // Ended without FINs: nobody waits for the connection any more, so what
    // arrived now would wait for the (here very late) safety net.
    ASSERT_OK(client_->Close());
    ASSERT_OK(server_->Close());
    for (std::thread& echo : echoes) echo.join();
  }
}

TEST(SessionDescriptorsTest, AClosedSessionHoldsNoDescriptorWhileItsStreamsLiveOn) {
  const size_t before = OpenDescriptors();
  std::unique_ptr<Stream> kept_near, kept_far;
  {
    auto [a, b] = testing::SocketPair();
    ASSERT_GE(a, 0);
    auto client = Session::Start(a, Role::kClient, nullptr, QuietOptions());
    auto server = Session::Start(b, Role::kServer, nullptr, QuietOptions());
    ASSERT_TRUE(client && server);
    auto opened = client->Open();
    ASSERT_OK(opened);
    auto accepted = server->Accept();
    ASSERT_OK(accepted);
    kept_near = std::move(*opened);
    kept_far = std::move(*accepted);
    EXPECT_GT(OpenDescriptors(), before);
  }
  // Both sessions are gone, their streams are not: the sessions' own
  // descriptors are closed all the same.
  EXPECT_EQ(OpenDescriptors(), before);
  uint8_t byte;
  EXPECT_TRUE(kept_far->Read(&byte, 1).status().end_of_stream());
}

TEST_F(SessionPairTest, ReadersOfIdleStreamsSleepWhileAnotherStreamIsBusy) {
  auto [busy_near, busy_far] = Connect(client_.get(), server_.get());
  auto [idle_near_1, idle_far_1] = Connect(client_.get(), server_.get());
  auto [idle_near_2, idle_far_2] = Connect(client_.get(), server_.get());
  ASSERT_TRUE(busy_far && idle_far_1 && idle_far_2);
  // Two readers wait on streams that never get a byte, a third echoes.
  std::atomic<pid_t> idle_tids[2] = {0, 0};
  auto wait_idle = [](Stream* stream, std::atomic<pid_t>* tid) {
    *tid = static_cast<pid_t>(::gettid());
    uint8_t byte;
    (void)stream->Read(&byte, 1);  // ends at the close below
  };
  std::thread idle_1(wait_idle, idle_far_1.get(), &idle_tids[0]);
  std::thread idle_2(wait_idle, idle_far_2.get(), &idle_tids[1]);
  std::thread echo([&far = busy_far] {
    for (std::string m; (m = ReadText(far.get(), 4)).size() == 4 && WriteText(far.get(), m).ok();) {
    }
  });
  while (idle_tids[0] == 0 || idle_tids[1] == 0) std::this_thread::yield();
  ASSERT_OK(WriteText(busy_near.get(), "warm"));
  ASSERT_EQ(ReadText(busy_near.get(), 4), "warm");
  std::this_thread::sleep_for(50ms);  // the idle readers are asleep by now

  const long before[2] = {VoluntarySwitches(idle_tids[0]), VoluntarySwitches(idle_tids[1])};
  constexpr int kRounds = 300;
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_OK(WriteText(busy_near.get(), "ping"));
    ASSERT_EQ(ReadText(busy_near.get(), 4), "ping");
  }
  // The busy stream's frames are read by its own reader (or handed to it),
  // never by waking the idle ones: they slept through all but a few.
  for (int i = 0; i < 2; ++i) {
    EXPECT_LT(VoluntarySwitches(idle_tids[i]) - before[i], kRounds / 10) << "idle reader " << i;
  }
  ASSERT_OK(busy_near->Close());
  ASSERT_OK(idle_far_1->Close());
  ASSERT_OK(idle_far_2->Close());
  echo.join();
  idle_1.join();
  idle_2.join();
}

// Whether this build runs under a sanitizer, which reserves address space
// far beyond any limit set below.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// In a fresh process whose address space has no room for another thread
// stack: the session cannot start its threads.
void StartWithoutRoomForThreads() {
  auto [a, b] = testing::SocketPair();
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  if (a < 0 || pages <= 0) std::exit(2);
  rlim_t limit =
      static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (512 << 10);
  rlimit space{limit, limit};
  if (::setrlimit(RLIMIT_AS, &space) != 0) std::exit(3);
  std::unique_ptr<Session> session = Session::Start(a, Role::kServer, nullptr);
  if (session != nullptr) std::exit(4);
  if (::fcntl(a, F_GETFD) != -1) std::exit(5);  // the socket was closed
  char byte;
  std::exit(::read(b, &byte, 1) == 0 ? 0 : 6);  // and the peer sees the end
}

TEST(SessionStartTest, AThreadThatCannotStartFailsTheStartWithoutEndingTheProcess) {
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve more address space than the limit";
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // no cached thread stacks
  EXPECT_EXIT(StartWithoutRoomForThreads(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace mireval::mux
