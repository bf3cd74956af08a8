#ifndef MIREVAL_PROTOCOL_MUX_SESSION_H_
#define MIREVAL_PROTOCOL_MUX_SESSION_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/conn.h"
#include "common/log.h"
#include "common/status.h"

namespace mireval::mux {

// The client opens streams with odd ids 1, 3, ...; the server with even ids
// 2, 4, ...; the roles differ in nothing else.
enum class Role { kClient, kServer };

// Session settings. The defaults are the values the host uses too; tests
// shorten the intervals.
struct SessionOptions {
  // Incoming streams not yet accepted, and own streams opened but not yet
  // acknowledged by the peer.
  size_t accept_backlog = 256;
  bool enable_keep_alive = true;
  std::chrono::milliseconds keep_alive_interval{30000};
  // Bound on queueing plus writing one frame, and on the wait for a ping answer.
  std::chrono::milliseconds connection_write_timeout{10000};
  // How long the connection may stay unread, with nobody holding the
  // receive role, before the background receiver reads it: the safety net
  // for a reader that went away (a healthy exchange never waits for it).
  std::chrono::milliseconds receive_takeover_delay{5};
};

// How a stream's reader uses the connection, which all readers share (the
// thread that waits for it reads it for everybody).
enum class ReaderHabit {
  // Reads again soon after each Read returns (a serving loop, an echo):
  // while it is away, nobody else is woken to read in its place. The default.
  kReturns,
  // May go away for long once it has its bytes (a caller that awaited a
  // reply): each Read that waited wakes a waiting reader to read on.
  kLeaves,
  // Never reads the connection itself (an output collector): it sleeps
  // until whichever thread reads (or the background receiver) brings its
  // bytes, so it never takes the reading from the stream that is busy.
  kPassive,
};

namespace internal {
class SessionCore;
class StreamCore;
}  // namespace internal

// One flow-controlled byte stream of a session.
//
// Thread-safe: one reader and any number of writers may use it at the same
// time (writers take turns). Lifetime: a Stream keeps what it needs of its
// session alive, so it stays safe to use after the Session ended or was
// destroyed; its operations then fail ("stream closed", "session shutdown")
// or report the end of the stream once the buffered bytes are read.
// Destroying a Stream closes it (sends FIN) if it was not closed.
class Stream : public mireval::Conn {
 public:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  ~Stream() override;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  uint32_t id() const;

  // Returns buffered bytes, waiting for some when none are buffered. Returns
  // EndOfStream once the peer's FIN arrived (or this side closed, or the
  // session ended) and every buffered byte was read; "connection reset"
  // after the peer's RST; "i/o deadline reached" when the read deadline passes.
  Result<size_t> Read(uint8_t* buffer, size_t size) override;
  // Sends all bytes, split at the send window, waiting for window updates.
  // Fails with "stream closed" after Close, "connection reset" after RST,
  // "i/o deadline reached" when the write deadline passes while waiting for
  // window, or the error of sending a frame.
  Status Write(const uint8_t* data, size_t size) override;
  // Sends FIN. Later calls do nothing and succeed.
  Status Close() override;
  // Bytes received and not yet read.
  size_t Buffered() const override;

  // Absent = no deadline. A new deadline applies to operations already waiting.
  void SetReadDeadline(Deadline deadline);
  void SetWriteDeadline(Deadline deadline);
  // Applies from the next Read on.
  void SetReaderHabit(ReaderHabit habit);

 private:
  friend class Session;
  Stream(std::shared_ptr<internal::SessionCore> session,
         std::shared_ptr<internal::StreamCore> stream);

  std::shared_ptr<internal::SessionCore> session_;  // keeps the stream's session memory alive
  std::shared_ptr<internal::StreamCore> stream_;
};

// A multiplexer session over one connected stream socket.
//
// Thread-safe: every method may be called from any thread.
class Session {
 public:
  // Takes ownership of the connected stream socket `fd` and starts the
  // background receiver, the send thread and (when enabled) the keep-alive
  // thread. `log` (not owned,
  // may be null) receives the lines "[ERR] mux: ..." and "[WARN] mux: ...";
  // it must stay valid until the Session is destroyed. Returns null, with
  // `fd` closed, when a thread cannot be started.
  static std::unique_ptr<Session> Start(int fd, Role role, Logger* log,
                                        SessionOptions options = {});
  // Closes the session, joins its threads and closes the socket.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens a new own stream (sends its SYN). Waits while accept_backlog own
  // streams are unacknowledged. Fails with "session shutdown", "remote end
  // is not accepting connections", "streams exhausted" or a send error.
  Result<std::unique_ptr<Stream>> Open();
  // Waits for the next stream the peer opened and acknowledges it. Once the
  // session has ended, fails with the reason it ended for; the end of the
  // connection is EndOfStream("EOF").
  Result<std::unique_ptr<Stream>> Accept();
  // Ends the session and every stream: waiting calls return, the socket is
  // shut down and closed, the threads are joined. No GoAway is sent.
  Status Close();
  bool IsClosed() const;
  // Announces that no more incoming streams are accepted (GoAway Normal);
  // later incoming SYNs are answered with RST.
  Status GoAway();
  // Round trip of a ping; "i/o deadline reached" when no answer comes within
  // the connection write timeout.
  Result<std::chrono::nanoseconds> Ping();
  // Streams currently in the stream table.
  size_t NumStreams() const;
  // Times the background receiver read the connection because nobody had
  // for a whole receive_takeover_delay while readers may have waited.
  uint64_t BackgroundTakeovers() const;

 private:
  explicit Session(std::shared_ptr<internal::SessionCore> core);

  std::shared_ptr<internal::SessionCore> core_;
};

}  // namespace mireval::mux

#endif  // MIREVAL_PROTOCOL_MUX_SESSION_H_
