#ifndef MIREVAL_PROTOCOL_MUX_STREAM_CORE_H_
#define MIREVAL_PROTOCOL_MUX_STREAM_CORE_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/status.h"
#include "common/thread_annotations.h"
#include "protocol/mux/fd_io.h"
#include "protocol/mux/notifier.h"
#include "protocol/mux/receive_buffer.h"
#include "protocol/mux/session.h"

namespace mireval::mux::internal {

class SessionCore;

enum class StreamState {
  kInit = 0,
  kSynSent = 1,
  kSynReceived = 2,
  kEstablished = 3,
  kLocalClose = 4,
  kRemoteClose = 5,
  kClosed = 6,
  kReset = 7,
};

// The state machine, windows and receive buffer of one stream.
//
// A reader or writer that must wait for the connection waits through the
// session (SessionCore::Await), which may have it read the connection itself;
// a passive reader (ReaderHabit::kPassive) waits on its Notifier alone.
//
// Thread-safe. Lock order: control_mu_ before state_mu_ (window updates and
// FIN); send_mu_ before state_mu_ (writes); state_mu_ before recv_mu_ (Read
// of a closed stream); state_mu_ before the session's stream, slot and log
// locks (flag processing). Lifetime: `session` outlives every call,
// since both the stream table and every Stream handle keep it alive.
class StreamCore {
 public:
  using Deadline = std::optional<Clock::time_point>;

  StreamCore(SessionCore* session, uint32_t id, StreamState state);
  StreamCore(const StreamCore&) = delete;
  StreamCore& operator=(const StreamCore&) = delete;

  uint32_t id() const { return id_; }
  StreamState state() const;

  Result<size_t> Read(uint8_t* buffer, size_t size);
  Status Write(const uint8_t* data, size_t size);
  Status Close();
  size_t Buffered() const EXCLUDES(recv_mu_);
  void SetReadDeadline(Deadline deadline);
  void SetWriteDeadline(Deadline deadline);
  void SetReaderHabit(ReaderHabit habit) { habit_.store(habit); }

  // Grants the peer the window it is owed, carrying SYN or ACK when due;
  // sends nothing while less than kWindowUpdateThreshold is owed and no flag
  // is due. Waits until the frame is written.
  Status SendWindowUpdate();

  // Receive-thread side.
  // Applies the ACK, FIN and RST of a received frame; fails with
  // "unexpected flag" for a FIN the state does not allow.
  Status ProcessFlags(uint16_t flags);
  void AddSendWindow(uint32_t increment);
  uint32_t recv_window() const { return recv_window_.load(); }
  // Reads `length` payload bytes (REQUIRES: length <= recv_window()) from the
  // connection into the receive buffer.
  Status ReceivePayload(BufferedReader* reader, uint32_t length);
  // The session ended: Closed, waiters woken.
  void ForceClose();

 private:
  // Flags a Data or WindowUpdate frame must carry now; moves Init to SynSent
  // and SynReceived to Established.
  uint16_t TakeSendFlags() EXCLUDES(state_mu_);
  // Whether a reader that waited for the connection and now leaves it wakes
  // a waiting reader: always for kLeaves; for kReturns only while other
  // streams are busy too (their frames woke their own readers since this
  // one last left), so that their calls run while this reader is away.
  bool HandsOnLeaving(ReaderHabit habit);
  // The end (EndOfStream, "connection reset") a Read reports now, or Ok.
  Status ReadEnd() const EXCLUDES(state_mu_);
  // Applies a FIN sent (`local`) or received to state_; false when the
  // state does not allow it. Sets `*closed` when the stream is now Closed.
  bool ApplyFin(bool local, bool* closed) REQUIRES(state_mu_);
  // Wakes the thread waiting on `wake`, also when it is the one reading the
  // connection.
  void Wake(Notifier* wake);
  void WakeAll();
  void WakeAllFromReceive();
  size_t TakeBuffered(uint8_t* buffer, size_t size) EXCLUDES(recv_mu_);
  static Deadline LoadDeadline(const std::atomic<int64_t>& deadline);

  SessionCore* const session_;
  const uint32_t id_;

  std::atomic<uint32_t> recv_window_{kInitialStreamWindow};
  std::atomic<uint32_t> send_window_{kInitialStreamWindow};
  std::atomic<ReaderHabit> habit_{ReaderHabit::kReturns};
  // Frames that woke this stream's sleeping reader (counted by the holder
  // of the role), and the session's ReaderWakes() less those when this
  // stream's reader last left the connection (touched by that reader only).
  std::atomic<uint64_t> own_wakes_{0};
  uint64_t other_wakes_seen_ = 0;
  // Deadlines as steady-clock ticks; 0 = none.
  std::atomic<int64_t> read_deadline_{0};
  std::atomic<int64_t> write_deadline_{0};
  Notifier reader_wake_;
  Notifier writer_wake_;

  Mutex control_mu_ ACQUIRED_BEFORE(state_mu_);  // one window update or FIN at a time
  Mutex send_mu_ ACQUIRED_BEFORE(state_mu_);     // one writer at a time

  mutable Mutex state_mu_ ACQUIRED_BEFORE(recv_mu_);
  StreamState state_ GUARDED_BY(state_mu_);

  mutable Mutex recv_mu_;
  // The room the receive thread reserved is filled without the lock: only
  // that thread reserves, so the room stays put until it commits.
  ReceiveBuffer received_ GUARDED_BY(recv_mu_);
};

}  // namespace mireval::mux::internal

#endif  // MIREVAL_PROTOCOL_MUX_STREAM_CORE_H_
