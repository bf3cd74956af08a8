#ifndef MIREVAL_PROTOCOL_MUX_SESSION_CORE_H_
#define MIREVAL_PROTOCOL_MUX_SESSION_CORE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "common/log.h"
#include "common/status.h"
#include "common/thread_annotations.h"
#include "protocol/mux/fd_io.h"
#include "protocol/mux/frame.h"
#include "protocol/mux/receive_role.h"
#include "protocol/mux/send_queue.h"
#include "protocol/mux/session.h"
#include "protocol/mux/stream_core.h"

namespace mireval::mux::internal {

// Everything a session shares between its threads and its streams. Held by
// shared_ptr: the Session and every Stream handle own it, so a stream that
// outlives its Session still finds valid (ended) session state.
//
// The connection is read by whichever thread holds the receive role (see
// ReceiveRole): a stream's reader or writer waiting for it, or the
// background receiver when nobody else reads.
//
// Thread-safe. Locks, each guarding the members listed after it: log_mu_
// (the logger), stream_mu_ (table, unacknowledged set), slots_mu_ (in-flight
// semaphore), accept_mu_, ping_mu_, shutdown_mu_, join_mu_ (the
// join of the threads, held while they are joined; no session thread takes
// it). Nesting: Accept takes shutdown_mu_ while it holds accept_mu_; a
// stream's state lock may be held when stream_mu_, slots_mu_ or log_mu_ is
// taken (flag processing), never the other way round. No other session lock
// is taken while log_mu_ is held. The receive role's lock comes after every
// other lock (only a Notifier's is taken inside it). The role holder handles
// frames with no session or stream lock of its own held, except a writer
// waiting for window, which holds its stream's send_mu_.
class SessionCore {
 public:
  SessionCore(int fd, Role role, Logger* log, SessionOptions options);
  ~SessionCore();
  SessionCore(const SessionCore&) = delete;
  SessionCore& operator=(const SessionCore&) = delete;

  // Starts the session's threads. When one cannot be started, ends the
  // session, joins those that started, closes the socket and returns false.
  [[nodiscard]] bool StartThreads();
  // Joins the session's threads and closes the socket. REQUIRES: Shutdown()
  // was called; not called on a session thread.
  void JoinThreads();
  // After this no line is logged any more (the Logger may go away).
  void DetachLog();

  Result<std::shared_ptr<StreamCore>> Open();
  Result<std::shared_ptr<StreamCore>> Accept();
  Result<std::chrono::nanoseconds> Ping();
  Status GoAway();
  // Ends the session once; the first reason recorded wins.
  void Shutdown(Status reason);
  bool IsShutdown() const { return shutdown_.load(); }
  size_t NumStreams() const;

  // For streams.
  Status SendAndWait(const Header& header, const uint8_t* payload = nullptr, size_t size = 0);
  Status SendNoWait(const Header& header);
  // For the reading thread's own answers (ping, reset): queued, never
  // waited for; dropped (logged) when the queue is full twice over.
  Status SendWithoutWaiting(const Header& header);
  // Takes the stream out of the table; frees its in-flight slot if it was
  // still unacknowledged.
  void RemoveStream(uint32_t id);
  // The peer acknowledged own stream `id`.
  void EstablishStream(uint32_t id);
  // Waits for the connection on behalf of a stream's reader or writer whose
  // Notifier is `wake`: reads and handles one frame when no other thread
  // reads (waiting no later than `deadline`), else sleeps on `wake` until
  // the reading thread wakes it. Returns when the caller's condition may
  // have changed; the caller checks it again. No lock but the waiting
  // writer's send_mu_ may be held.
  void Await(Notifier* wake, const std::optional<Clock::time_point>& deadline);
  // The caller's condition changed from outside: a holder waiting on `wake`
  // stops waiting for the connection and checks again.
  void Interrupt(const Notifier* wake) { role_.Interrupt(wake); }
  // The calling thread goes away from the connection for an unknown time (a
  // reader that does not come straight back, a reader whose stream ended, a
  // thread about to wait to write): when nobody reads the connection, a
  // waiting thread is woken to read on.
  // `or_background`: see ReceiveRole::HandOn (for a thread that waits for
  // the socket, or a reader whose stream ended: what the peer still sends
  // is read at once even when no thread waits for the connection).
  void HandOn(bool or_background = false) { role_.HandOn(or_background); }
  uint64_t BackgroundTakeovers() const { return role_.takeovers(); }
  // Frame handling buffered bytes for the reader sleeping (`woken`) or not
  // on `reader`. REQUIRES: holds the role.
  void NoteFrameFor(const Notifier* reader, bool woken) {
    frame_reader_ = reader;
    if (!woken) return;
    woken_reader_ = reader;
    reader_wakes_.fetch_add(1, std::memory_order_relaxed);
  }
  // Times a frame woke another stream's sleeping reader: while it grows, the
  // connection serves several busy streams at once.
  uint64_t ReaderWakes() const { return reader_wakes_.load(std::memory_order_relaxed); }
  void Logf(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  // Handles frames while nobody else reads (the background receiver).
  void BackgroundReceive();
  // After a frame read in Await on behalf of `wake`: the sleeping reader to
  // hand the role to, or null to keep it. REQUIRES: holds the role.
  const Notifier* NextReader(const Notifier* wake);
  // Reads and handles one frame, waiting for it no later than `deadline`;
  // returns Ok without one when the deadline passes or the wait is
  // interrupted. An error ends the session. REQUIRES: holds the role.
  Status ReceiveOne(const std::optional<Clock::time_point>& deadline);
  Status ReceiveFrame();
  Status HandleStreamFrame(const Header& header);
  Status IncomingStream(uint32_t id);
  Status HandlePing(const Header& header);
  Status HandleGoAway(const Header& header);
  // Sends GoAway ProtocolError before the session ends for `error`.
  Status FailProtocol(Status error);
  // Writes one frame; a failure is logged (unless the session already
  // ended, which it then reports as "session shutdown").
  Status WriteOut(const SendQueue::Item& item);
  void SendLoop();
  void KeepAliveLoop();

  bool AcquireSlot();
  void ReleaseSlot();
  std::shared_ptr<StreamCore> FindStream(uint32_t id);
  Clock::time_point WriteDeadline() const;

  // Constant after construction.
  const int fd_;
  const uint32_t first_id_;
  const SessionOptions options_;

  Mutex log_mu_;
  Logger* log_ GUARDED_BY(log_mu_);

  ReceiveRole role_;
  // Used by the thread holding the receive role only.
  BufferedReader reader_;
  const Notifier* woken_reader_ = nullptr;  // compared only: it may be gone
  const Notifier* frame_reader_ = nullptr;  // the same, woken or not
  SendQueue queue_;
  std::atomic<uint32_t> next_id_;
  std::atomic<uint64_t> reader_wakes_{0};
  std::atomic<bool> local_goaway_{false};
  std::atomic<bool> remote_goaway_{false};
  std::atomic<bool> shutdown_{false};

  mutable Mutex stream_mu_;
  std::map<uint32_t, std::shared_ptr<StreamCore>> streams_ GUARDED_BY(stream_mu_);
  std::set<uint32_t> unacknowledged_ GUARDED_BY(stream_mu_);

  Mutex slots_mu_;
  CondVar slots_cv_;
  size_t free_slots_ GUARDED_BY(slots_mu_);

  Mutex accept_mu_ ACQUIRED_BEFORE(shutdown_mu_);
  CondVar accept_cv_;
  std::deque<std::shared_ptr<StreamCore>> accept_queue_ GUARDED_BY(accept_mu_);

  struct PingWaiter {
    bool answered = false;
    Clock::time_point answered_at;
  };
  Mutex ping_mu_;
  CondVar ping_cv_;
  // The waiters live on their callers' stacks and are touched under ping_mu_.
  std::map<uint32_t, PingWaiter*> pings_ GUARDED_BY(ping_mu_);
  uint32_t ping_id_ GUARDED_BY(ping_mu_) = 0;

  mutable Mutex shutdown_mu_;
  CondVar shutdown_cv_;  // keep-alive sleep
  Status reason_ GUARDED_BY(shutdown_mu_);

  Mutex join_mu_;
  bool joined_ GUARDED_BY(join_mu_) = false;
  std::thread background_receiver_;
  std::thread send_thread_;
  std::thread keep_alive_thread_;
};

}  // namespace mireval::mux::internal

#endif  // MIREVAL_PROTOCOL_MUX_SESSION_CORE_H_
