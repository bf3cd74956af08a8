// A server session whose peer is driven by raw frames, where exact bytes matter.

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/mux/frame.h"
#include "protocol/mux/raw_peer.h"
#include "protocol/mux/session.h"

namespace mireval::mux {
namespace {

using namespace std::chrono_literals;
using testing::Frame;
using testing::LogCapture;
using testing::RawPeer;
using testing::ReadText;
using testing::WriteText;

// A passing ExpectNoFrame costs this whole wait, because silence can only be seen by letting the
// time run out.
constexpr std::chrono::milliseconds kQuiet = 100ms;  // "nothing more is sent"

class FramesTest : public ::testing::Test {
 protected:
  // Runs before each test with keep-alive off, so that no probe turns up between the frames a test
  // expects.
  void SetUp() override { Start(testing::QuietOptions()); }

  // A test may call this again for a fresh connection or other options. The old session and peer
  // are replaced, but log_ keeps its lines, so text logged in an earlier round may still be there.
  void Start(SessionOptions options) {
    auto [a, b] = testing::SocketPair();
    ASSERT_GE(a, 0);
    session_ = Session::Start(a, Role::kServer, log_.logger(), options);
    peer_ = std::make_unique<RawPeer>(b);
  }

  // The peer opens stream `id`; the session accepts it (and sends its ACK).
  std::unique_ptr<Stream> AcceptFromPeer(uint32_t id) {
    // Length 0 grants no extra credit, so the stream starts with just its initial window.
    EXPECT_TRUE(peer_->Send(kTypeWindowUpdate, kFlagSyn, id, 0));
    auto stream = session_->Accept();
    EXPECT_TRUE(stream.ok()) << stream.status().message();
    // Taking the ACK off the socket here lets the caller's next ExpectFrame see the first frame
    // sent after the accept.
    ExpectFrame(kTypeWindowUpdate, kFlagAck, id, 0);
    return stream.ok() ? std::move(stream).value() : nullptr;
  }

  // Takes exactly one frame, waiting up to Next's default of two seconds. What `length` means
  // depends on the type: credit for a window update, the value of a ping, the code of a go-away. A
  // data payload is read but not compared. The ASSERT leaves only this helper, so the test itself
  // runs on.
  void ExpectFrame(uint8_t type, uint16_t flags, uint32_t id, uint32_t length) {
    std::optional<Frame> frame = peer_->Next();
    ASSERT_TRUE(frame.has_value()) << "no frame";
    EXPECT_EQ(frame->header.version, 0);
    EXPECT_EQ(frame->header.type, type);
    EXPECT_EQ(frame->header.flags, flags);
    EXPECT_EQ(frame->header.stream_id, id);
    EXPECT_EQ(frame->header.length, length);
  }

  void ExpectNoFrame() {
    std::optional<Frame> frame = peer_->Next(kQuiet);
    // The streamed text is evaluated only when the check fails, which is when `frame` holds a
    // value to dereference.
    EXPECT_FALSE(frame.has_value())
        << "unexpected frame of type " << int(frame->header.type) << " flags "
        << frame->header.flags << " length " << frame->header.length;
  }

  // The session ends on a thread of its own, so this polls: 200 rounds of 10 ms, about two seconds
  // at most.
  bool WaitClosed() {
    for (int i = 0; i < 200 && !session_->IsClosed(); ++i) std::this_thread::sleep_for(10ms);
    return session_->IsClosed();
  }

  // Once the session has ended, Accept fails with the reason for the end. That is expected even
  // when a stream was opened by the peer and not yet accepted, as in the duplicate SYN case below.
  std::string EndReason() {
    EXPECT_TRUE(WaitClosed());
    return session_->Accept().status().message();
  }

  // Members are destroyed in reverse order: the peer closes its socket first, then the session
  // goes, and the log it writes to goes last.
  LogCapture log_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<RawPeer> peer_;
};

// The header is encoded again to compare it byte by byte: version 0, type 1, flags 1 for SYN,
// stream 2, length 0, with the wider fields in big-endian order. The explicit size 12 is needed
// because the literal contains zero bytes.
TEST_F(FramesTest, OpenAndAcceptSendExactlyOneControlFrame) {
  auto opened = session_->Open();
  ASSERT_TRUE(opened.ok());
  std::optional<Frame> syn = peer_->Next();
  ASSERT_TRUE(syn.has_value());
  uint8_t raw[kHeaderSize];
  EncodeHeader(syn->header, raw);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), kHeaderSize),
            std::string("\x00\x01\x00\x01\x00\x00\x00\x02\x00\x00\x00\x00", 12));
  ExpectNoFrame();

  // The peer acts as the client and so uses odd ids; the server's own streams are even.
  ASSERT_TRUE(peer_->Send(kTypeWindowUpdate, kFlagSyn, 1, 0));
  auto accepted = session_->Accept();
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ((*accepted)->id(), 1u);
  std::optional<Frame> ack = peer_->Next();
  ASSERT_TRUE(ack.has_value());
  EncodeHeader(ack->header, raw);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), kHeaderSize),
            std::string("\x00\x01\x00\x02\x00\x00\x00\x01\x00\x00\x00\x00", 12));
  ExpectNoFrame();

  auto second = session_->Open();
  ASSERT_TRUE(second.ok());
  // Stream 1 from the peer does not disturb the server's numbering, which goes from 2 to 4.
  EXPECT_EQ((*second)->id(), 4u);
  ExpectFrame(kTypeWindowUpdate, kFlagSyn, 4, 0);
}

// The initial window is 262144 bytes and the text is 1000 longer, so the write has to stop partway
// until the peer grants more.
TEST_F(FramesTest, WriteBeyondTheWindowWaitsForAnUpdate) {
  auto stream = AcceptFromPeer(1);
  ASSERT_TRUE(stream);
  constexpr size_t kExtra = 1000;
  std::string data(262144 + kExtra, 'a');
  // The distinct last byte tells the tail from the start: a second frame that repeated the first
  // 1000 bytes would be all 'a' and fail the payload check.
  data.back() = 'z';
  // Write blocks once the window is used up, so it needs its own thread. `data` and `stream` are
  // declared before the future and therefore outlive it, and the future's destructor waits for the
  // thread.
  auto writer = std::async(std::launch::async, [&] { return WriteText(stream.get(), data); });

  std::optional<Frame> first = peer_->Next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->header.type, kTypeData);
  EXPECT_EQ(first->header.flags, 0);
  EXPECT_EQ(first->header.length, 262144u);
  ExpectNoFrame();  // window used up
  EXPECT_EQ(writer.wait_for(0ms), std::future_status::timeout);

  // The grant is far larger than what is left, so the second frame's length is set by the
  // remaining 1000 bytes and not by the window.
  ASSERT_TRUE(peer_->Send(kTypeWindowUpdate, 0, 1, 262144));
  std::optional<Frame> rest = peer_->Next();
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(rest->header.length, kExtra);
  EXPECT_EQ(rest->payload, data.substr(262144));
  EXPECT_TRUE(writer.get().ok());
}

TEST_F(FramesTest, WindowUpdatesWaitUntilHalfTheWindowIsOwed) {
  struct Case {
    const char* name;
    std::vector<uint32_t> frames;  // data frames the peer sends before the read
    size_t read;                   // bytes the session's reader takes
    uint32_t update;               // expected update length, 0 = none
  };
  // Half of the 262144-byte window is 131072. In the third case 100000 alone stays below that and
  // 31072 more reaches it, so one update carries the sum. In the last case only 10 bytes are read,
  // yet the update returns all 200000 received.
  const Case cases[] = {
      {"just below the threshold", {131071}, 131071, 0},
      {"exactly the threshold", {131072}, 131072, 131072},
      {"several frames add up", {100000, 31072}, 131072, 131072},
      {"unread bytes count too", {200000}, 10, 200000},
  };
  // Each case gets a stream of its own, so what it owes starts at zero. The id moves on by two to
  // stay odd, as a client's must.
  uint32_t id = 1;
  std::vector<std::unique_ptr<Stream>> streams;  // kept open: a close would send FIN
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    streams.push_back(AcceptFromPeer(id));
    Stream* stream = streams.back().get();
    ASSERT_TRUE(stream);
    for (uint32_t size : c.frames) {
      ASSERT_TRUE(peer_->Send(kTypeData, 0, id, size, std::string(size, 'x')));
    }
    EXPECT_EQ(ReadText(stream, c.read).size(), c.read);
    if (c.update == 0) {
      ExpectNoFrame();
    } else {
      ExpectFrame(kTypeWindowUpdate, 0, id, c.update);
    }
    id += 2;
  }
}

// 131071 bytes read are one short of the threshold. The single byte that follows brings the sum to
// 131072, and the update must carry that whole sum, not just the last byte.
TEST_F(FramesTest, SuppressedUpdateIsSentOnceTheThresholdIsReached) {
  auto stream = AcceptFromPeer(1);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(peer_->Send(kTypeData, 0, 1, 131071, std::string(131071, 'x')));
  EXPECT_EQ(ReadText(stream.get(), 131071).size(), 131071u);
  ExpectNoFrame();
  ASSERT_TRUE(peer_->Send(kTypeData, 0, 1, 1, "y"));
  EXPECT_EQ(ReadText(stream.get(), 1), "y");
  ExpectFrame(kTypeWindowUpdate, 0, 1, 131072);
}

TEST_F(FramesTest, DataBeyondTheReceiveWindowEndsTheSession) {
  struct Case {
    const char* name;
    std::vector<uint32_t> frames;
  };
  // Nothing is read here, so no credit goes back. 262145 is too much by itself; 262144 fits
  // exactly, and the next single byte is then one too many.
  const Case cases[] = {
      {"one byte over a fresh window", {262145}},
      {"a full window, then one more byte", {262144, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The violation ends the session, so each case needs a new one.
    Start(testing::QuietOptions());
    auto stream = AcceptFromPeer(1);
    ASSERT_TRUE(stream);
    for (uint32_t size : c.frames) {
      // The session stops reading at the offending header: that send may fail.
      (void)peer_->Send(kTypeData, 0, 1, size, std::string(size, 'x'));
    }
    // A go-away belongs to the whole session: its stream id is 0 and its length field holds the
    // code.
    ExpectFrame(kTypeGoAway, 0, 0, kGoAwayProtocolError);
    EXPECT_EQ(EndReason(), "recv window exceeded");
    EXPECT_NE(log_.WaitFor("[ERR] mux: receive window exceeded"), "");
  }
}

// A ping request has the SYN flag and its answer the ACK flag, both on stream 0, with the value in
// the length field.
TEST_F(FramesTest, PingIsAnsweredWithTheSameValue) {
  ASSERT_TRUE(peer_->Send(kTypePing, kFlagSyn, 0, 7));
  ExpectFrame(kTypePing, kFlagAck, 0, 7);
}

TEST_F(FramesTest, DataForAnUnknownStreamIsSkipped) {
  // The ten payload bytes must be consumed although no stream wants them. Left in place, the next
  // header would begin with the character '0', which is 48 and no valid version.
  ASSERT_TRUE(peer_->Send(kTypeData, 0, 99, 10, "0123456789"));
  ASSERT_TRUE(peer_->Send(kTypeWindowUpdate, 0, 77, 5));  // no payload, only a warning
  ASSERT_TRUE(peer_->Send(kTypePing, kFlagSyn, 0, 3));    // still in step
  // Frames are handled in order, so this answer also shows that both frames before the ping have
  // been dealt with.
  ExpectFrame(kTypePing, kFlagAck, 0, 3);
  EXPECT_FALSE(session_->IsClosed());
  EXPECT_NE(log_.WaitFor("[WARN] mux: Discarding data for stream: 99"), "");
  EXPECT_NE(log_.WaitFor("StreamID:77"), "");
}

TEST_F(FramesTest, EndOfConnectionDrainsStreamsAndFailsAccept) {
  auto first = AcceptFromPeer(1);
  auto second = AcceptFromPeer(3);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(peer_->Send(kTypeData, 0, 1, 3, "abc"));
  ASSERT_TRUE(peer_->Send(kTypeData, 0, 3, 2, "de"));
  peer_->Close();
  // Waiting for the end first means that the reads below find only what was buffered before the
  // connection closed.
  ASSERT_TRUE(WaitClosed());
  auto accepted = session_->Accept();
  EXPECT_TRUE(accepted.status().end_of_stream());
  EXPECT_EQ(accepted.status().message(), "EOF");
  // Asking for 10 bytes makes ReadText go on to the end of the stream after the three that came.
  // It stops the same way on an error, so the separate Read below checks that it was a true end.
  EXPECT_EQ(ReadText(first.get(), 10), "abc");
  EXPECT_EQ(ReadText(second.get(), 10), "de");
  uint8_t byte;
  EXPECT_TRUE(first->Read(&byte, 1).status().end_of_stream());
  EXPECT_EQ(session_->Open().status().message(), "session shutdown");
  EXPECT_EQ(log_.Lines().size(), 0u) << "the end of the connection is not an error";
}

TEST_F(FramesTest, SecondCloseDoesNothing) {
  auto stream = AcceptFromPeer(1);
  ASSERT_TRUE(stream);
  EXPECT_TRUE(stream->Close().ok());
  // The close travels as a FIN on a window update with no credit.
  ExpectFrame(kTypeWindowUpdate, kFlagFin, 1, 0);
  EXPECT_TRUE(stream->Close().ok());
  ExpectNoFrame();
  EXPECT_EQ(WriteText(stream.get(), "x").message(), "stream closed");
}

TEST_F(FramesTest, FinInLocalCloseClosesTheStream) {
  auto stream = AcceptFromPeer(1);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->Close().ok());
  ExpectFrame(kTypeWindowUpdate, kFlagFin, 1, 0);
  EXPECT_EQ(session_->NumStreams(), 1u);  // LocalClose waits for the peer
  ASSERT_TRUE(peer_->Send(kTypeWindowUpdate, kFlagFin, 1, 0));
  // The FIN is handled on another thread, so the count is polled for up to about half a second.
  for (int i = 0; i < 100 && session_->NumStreams() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(session_->NumStreams(), 0u);
  // An id that has left the table is treated like one never seen: its data is dropped with a
  // warning and the session lives on.
  ASSERT_TRUE(peer_->Send(kTypeData, 0, 1, 2, "zz"));  // no longer in the table
  EXPECT_NE(log_.WaitFor("Discarding data for stream: 1"), "");
  EXPECT_FALSE(session_->IsClosed());
}

TEST_F(FramesTest, RemoteCloseThenLocalCloseLeavesTheTable) {
  auto stream = AcceptFromPeer(1);
  ASSERT_TRUE(stream);
  // The FIN rides on a data frame, so the two bytes must be delivered before the end is.
  ASSERT_TRUE(peer_->Send(kTypeData, kFlagFin, 1, 2, "hi"));
  // Asking for one byte more than was sent makes this return only after the FIN has been seen, so
  // the write below surely happens on a half-closed stream.
  EXPECT_EQ(ReadText(stream.get(), 3), "hi");  // then the end
  EXPECT_TRUE(WriteText(stream.get(), "back").ok());
  std::optional<Frame> data = peer_->Next();
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->payload, "back");
  ASSERT_TRUE(stream->Close().ok());
  ExpectFrame(kTypeWindowUpdate, kFlagFin, 1, 0);
  // The peer's FIN came first, so Close itself removes the stream and no polling is needed.
  EXPECT_EQ(session_->NumStreams(), 0u);
}

TEST_F(FramesTest, OpenWaitsWhileTheBacklogIsUnacknowledged) {
  // Holding the streams keeps them from being closed, which would put FIN frames among the
  // expected ones.
  std::vector<std::unique_ptr<Stream>> streams;
  for (int i = 0; i < 256; ++i) {
    auto s = session_->Open();
    ASSERT_TRUE(s.ok());
    streams.push_back(std::move(s).value());
    // Each SYN is taken off the socket but never acknowledged, so all 256 opens stay pending.
    ASSERT_TRUE(peer_->Next().has_value());
  }
  auto blocked = std::async(std::launch::async, [&] { return session_->Open(); });
  EXPECT_EQ(blocked.wait_for(kQuiet), std::future_status::timeout);
  // Acknowledging one stream frees one place. Ids 2 to 512 are in use by then, so the blocked open
  // gets 2 + 2 * 256 = 514.
  ASSERT_TRUE(peer_->Send(kTypeWindowUpdate, kFlagAck, 2, 0));
  ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
  auto opened = blocked.get();
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ((*opened)->id(), 2u + 2 * 256);
  ExpectFrame(kTypeWindowUpdate, kFlagSyn, 514, 0);

  // The next one waits again, until the session ends.
  auto waiting = std::async(std::launch::async, [&] { return session_->Open(); });
  EXPECT_EQ(waiting.wait_for(kQuiet), std::future_status::timeout);
  // Closing the session must wake an Open that still waits for a place; otherwise the get() below
  // would hang.
  ASSERT_TRUE(session_->Close().ok());
  EXPECT_EQ(waiting.get().status().message(), "session shutdown");
}

TEST_F(FramesTest, ProtocolViolationsEndTheSession) {
  struct Case {
    const char* name;
    std::string bytes;   // what the peer sends
    std::string reason;  // the session's end reason
    int go_away;         // code of the GoAway the session sends, -1 = none
    std::string logged;  // part of an error line, "" = none expected
  };
  auto frame = [](uint8_t type, uint16_t flags, uint32_t id, uint32_t length) {
    return RawPeer::Encode(type, flags, id, length);
  };
  // Here type 1 is a window update and type 0 is data. The truncated header has 3 of its 12 bytes,
  // and the truncated payload 3 of the 10 announced. A go-away from the peer ends the session
  // without one in return.
  const Case cases[] = {
      {"version 1", RawPeer::Encode(kTypePing, kFlagSyn, 0, 1, 1), "invalid protocol version", -1,
       "[ERR] mux: Invalid protocol version: 1"},
      {"type 4", frame(4, 0, 0, 0), "invalid msg type", -1, ""},
      {"go-away code 3", frame(kTypeGoAway, 0, 0, 3), "unexpected go away received", -1,
       "[ERR] mux:"},
      {"go-away protocol error", frame(kTypeGoAway, 0, 0, 1), "protocol error go away received", -1,
       "[ERR] mux: received protocol error go away"},
      {"go-away internal error", frame(kTypeGoAway, 0, 0, 2), "internal error go away received", -1,
       "[ERR] mux: received internal error go away"},
      {"duplicate SYN", frame(1, kFlagSyn, 1, 0) + frame(1, kFlagSyn, 1, 0),
       "duplicate stream initiated", 1, "[ERR] mux: duplicate stream declared"},
      {"second FIN", frame(1, kFlagSyn, 1, 0) + frame(1, kFlagFin, 1, 0) + frame(1, kFlagFin, 1, 0),
       "unexpected flag", 1, "[ERR] mux: unexpected FIN flag in state 5"},
      {"truncated header", std::string("\x00\x02\x00", 3), "unexpected EOF", -1,
       "[ERR] mux: Failed to read header: unexpected EOF"},
      {"truncated payload", frame(1, kFlagSyn, 1, 0) + frame(0, 0, 1, 10) + "abc", "unexpected EOF",
       1, "[ERR] mux: Failed to read stream data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(testing::QuietOptions());
    ASSERT_TRUE(peer_->SendBytes(c.bytes));
    // Shutting down only the sending half gives the session its early end of input while the peer
    // can still read the go-away. The names are compared as strings because == on two char
    // pointers compares addresses.
    if (c.name == std::string("truncated header") || c.name == std::string("truncated payload")) {
      ::shutdown(peer_->fd(), SHUT_WR);
    }
    if (c.go_away >= 0) {
      // Streams opened in these cases are never accepted, so no ACK comes before the go-away.
      ExpectFrame(kTypeGoAway, 0, 0, static_cast<uint32_t>(c.go_away));
    }
    EXPECT_EQ(EndReason(), c.reason);
    if (!c.logged.empty()) {
      EXPECT_NE(log_.WaitFor(c.logged), "");
    }
    EXPECT_TRUE(peer_->WaitForEnd());
  }
}

TEST_F(FramesTest, GoAwayInBothDirections) {
  ASSERT_TRUE(session_->GoAway().ok());
  ExpectFrame(kTypeGoAway, 0, 0, kGoAwayNormal);
  // After its own go-away the session refuses new streams with a reset and never enters them in
  // the table.
  ASSERT_TRUE(peer_->Send(kTypeWindowUpdate, kFlagSyn, 1, 0));
  ExpectFrame(kTypeWindowUpdate, kFlagRst, 1, 0);
  EXPECT_EQ(session_->NumStreams(), 0u);

  ASSERT_TRUE(peer_->Send(kTypeGoAway, 0, 0, kGoAwayNormal));
  Result<std::unique_ptr<Stream>> opened = Status::Error("not tried");
  // No reply confirms that the peer's go-away was handled, so an Open may still succeed at first.
  // The loop retries until one is refused.
  for (int i = 0; i < 100; ++i) {
    opened = session_->Open();
    if (!opened.ok()) break;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(opened.status().message(), "remote end is not accepting connections");
  EXPECT_FALSE(session_->IsClosed());
}

TEST_F(FramesTest, ResetStreamFailsReadAndWrite) {
  auto stream = AcceptFromPeer(1);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(peer_->Send(kTypeWindowUpdate, kFlagRst, 1, 0));
  uint8_t byte;
  Result<size_t> read = stream->Read(&byte, 1);  // wakes on the RST
  EXPECT_EQ(read.status().message(), "connection reset");
  // The failed read shows that the reset was handled, so this write and the count below can be
  // checked without waiting.
  EXPECT_EQ(WriteText(stream.get(), "x").message(), "connection reset");
  EXPECT_EQ(session_->NumStreams(), 0u);
  EXPECT_TRUE(stream->Close().ok());
  ExpectNoFrame();
}

TEST_F(FramesTest, FullAcceptQueueRefusesWithReset) {
  SessionOptions options = testing::QuietOptions();
  // Streams 1 and 3 fill the queue of two. Stream 5 is refused, and its reset is the first frame
  // the peer sees because an ACK is sent only on Accept.
  options.accept_backlog = 2;
  Start(options);
  for (uint32_t id : {1u, 3u, 5u}) ASSERT_TRUE(peer_->Send(kTypeWindowUpdate, kFlagSyn, id, 0));
  ExpectFrame(kTypeWindowUpdate, kFlagRst, 5, 0);
  EXPECT_NE(log_.WaitFor("[WARN] mux: backlog exceeded"), "");
  EXPECT_EQ(session_->NumStreams(), 2u);
  for (uint32_t id : {1u, 3u}) {
    auto s = session_->Accept();
    ASSERT_TRUE(s.ok());
    EXPECT_EQ((*s)->id(), id);
  }
}

TEST_F(FramesTest, DeadlinesBoundReadsAndWindowWaits) {
  auto stream = AcceptFromPeer(1);
  ASSERT_TRUE(stream);
  uint8_t byte;
  stream->SetReadDeadline(std::chrono::steady_clock::now() + 30ms);
  EXPECT_EQ(stream->Read(&byte, 1).status().message(), "i/o deadline reached");
  // An empty deadline removes the old one, which has passed and would make the next read fail.
  stream->SetReadDeadline(std::nullopt);
  ASSERT_TRUE(peer_->Send(kTypeData, 0, 1, 1, "k"));
  EXPECT_EQ(ReadText(stream.get(), 1), "k");  // the stream still works

  // This uses up the window exactly. The peer grants nothing back, so the next write can only wait
  // for credit until its deadline.
  auto window_writer = std::async(
      std::launch::async, [&] { return WriteText(stream.get(), std::string(262144, 'w')); });
  ASSERT_TRUE(peer_->Next().has_value());
  ASSERT_TRUE(window_writer.get().ok());
  stream->SetWriteDeadline(std::chrono::steady_clock::now() + 30ms);
  EXPECT_EQ(WriteText(stream.get(), "more").message(), "i/o deadline reached");

  // A deadline set while a read waits applies to it.
  auto reader = std::async(std::launch::async, [&] { return stream->Read(&byte, 1); });
  // Gives the reader time to block first, so that the new deadline has to wake a read already
  // under way.
  std::this_thread::sleep_for(20ms);
  stream->SetReadDeadline(std::chrono::steady_clock::now());
  ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(reader.get().status().message(), "i/o deadline reached");
}

TEST_F(FramesTest, KeepAliveEndsASessionWhosePeerIsSilent) {
  // Plain options are used here because QuietOptions turns the probes off. The first probe goes
  // out after 20 ms, and the session ends when no answer comes within 50 ms.
  SessionOptions options;
  options.keep_alive_interval = 20ms;
  options.connection_write_timeout = 50ms;
  Start(options);
  ExpectFrame(kTypePing, kFlagSyn, 0, 0);  // the first probe carries value 0
  EXPECT_EQ(EndReason(), "keepalive timeout");
  std::string line = log_.WaitFor("[ERR] mux: keepalive failed: i/o deadline reached");
  EXPECT_TRUE(
      std::regex_search(line, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[ERR\] mux: )")))
      << line;
}

TEST_F(FramesTest, KeepAliveAnsweredKeepsTheSession) {
  SessionOptions options;
  options.keep_alive_interval = 10ms;
  Start(options);
  for (int i = 0; i < 3; ++i) {
    std::optional<Frame> ping = peer_->Next();
    ASSERT_TRUE(ping.has_value());
    // Probes count up from 0, and each answer must carry the value of its own probe.
    EXPECT_EQ(ping->header.length, static_cast<uint32_t>(i));
    ASSERT_TRUE(peer_->Send(kTypePing, kFlagAck, 0, ping->header.length));
  }
  EXPECT_FALSE(session_->IsClosed());
}

TEST_F(FramesTest, UnansweredPingAndUnwritableConnectionTimeOut) {
  SessionOptions options = testing::QuietOptions();
  options.connection_write_timeout = 50ms;
  Start(options);
  // A ping made by the caller fails alone when it times out; unlike a failed keep-alive probe, it
  // leaves the session open.
  EXPECT_EQ(session_->Ping().status().message(), "i/o deadline reached");
  EXPECT_FALSE(session_->IsClosed());
  // The unanswered ping still lies in the socket and must be taken out before AcceptFromPeer looks
  // for its ACK.
  ExpectFrame(kTypePing, kFlagSyn, 0, 0);

  // The peer grants a huge window and reads nothing: the socket fills up.
  auto stream = AcceptFromPeer(1);
  ASSERT_TRUE(stream);
  // A credit of 1 GiB covers the 64 MiB written below, so only the full socket can hold the write
  // up.
  ASSERT_TRUE(peer_->Send(kTypeWindowUpdate, 0, 1, 1u << 30));
  // A window update gets no reply, so this pause gives the session time to take the credit in.
  for (int i = 0; i < 100; ++i) std::this_thread::sleep_for(1ms);
  Status s = WriteText(stream.get(), std::string(64 << 20, 'f'));
  EXPECT_EQ(s.message(), "connection write timeout");
  EXPECT_TRUE(WaitClosed());
}

// Heap bytes in use; 0 when the allocator in use keeps no such figures.
size_t HeapInUse() {
  struct mallinfo2 info = ::mallinfo2();
  // glibc maps large blocks separately and counts them in hblkhd, not in uordblks, so both are
  // needed.
  return info.uordblks + info.hblkhd;
}

TEST_F(FramesTest, TinyDataFramesFillingTheWindowCostLittleMoreThanTheWindow) {
  {
    // A probe of 1 MiB must raise the figure by at least that much, or the figures say nothing and
    // the test is skipped. The probe is freed before the real measurement.
    size_t before = HeapInUse();
    auto probe = std::make_unique<char[]>(1 << 20);
    probe[0] = 1;
    if (HeapInUse() < before + (1 << 20)) GTEST_SKIP() << "the allocator gives no usage figures";
  }
  auto stream = AcceptFromPeer(1);
  ASSERT_NE(stream, nullptr);
  std::string frames;
  std::string expected;
  for (uint32_t i = 0; i < kInitialStreamWindow; ++i) {
    std::string byte(1, static_cast<char>('a' + i % 26));
    frames += RawPeer::Encode(kTypeData, 0, 1, 1) + byte;
    expected += byte;
  }
  // Both strings are complete by now, so their memory is part of the baseline and not of the
  // growth measured.
  size_t before = HeapInUse();
  ASSERT_TRUE(peer_->SendBytes(frames));
  ASSERT_TRUE(peer_->Send(kTypePing, kFlagSyn, 0, 5));  // answered once every frame is in
  ExpectFrame(kTypePing, kFlagAck, 0, 5);
  size_t held = HeapInUse() - before;
  // The bound allows a buffer twice the window plus 64 KiB of slack. A heap block for each
  // one-byte frame would cost many times the window.
  EXPECT_LE(held, 2 * kInitialStreamWindow + 64 * 1024);
  EXPECT_EQ(ReadText(stream.get(), expected.size()), expected);
}

}  // namespace
}  // namespace mireval::mux
