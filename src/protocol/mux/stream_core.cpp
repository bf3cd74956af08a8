#include "protocol/mux/stream_core.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "protocol/mux/frame.h"
#include "protocol/mux/session_core.h"

namespace mireval::mux::internal {
namespace {

// The state after a FIN, by state (rows, in StreamState's order) and by who
// sent it (columns: this side, the peer); empty where the FIN does not apply.
// A FIN from both sides closes the stream, which then leaves the table.
constexpr std::optional<StreamState> kAfterFin[][2] = {
    /* kInit        */ {std::nullopt, std::nullopt},
    /* kSynSent     */ {StreamState::kLocalClose, StreamState::kRemoteClose},
    /* kSynReceived */ {StreamState::kLocalClose, StreamState::kRemoteClose},
    /* kEstablished */ {StreamState::kLocalClose, StreamState::kRemoteClose},
    /* kLocalClose  */ {std::nullopt, StreamState::kClosed},
    /* kRemoteClose */ {StreamState::kClosed, std::nullopt},
    /* kClosed      */ {std::nullopt, std::nullopt},
    /* kReset       */ {std::nullopt, std::nullopt},
};
static_assert(std::size(kAfterFin) == static_cast<size_t>(StreamState::kReset) + 1);

// An absent deadline never passes; a time equal to the deadline already counts as passed.
bool PassedDeadline(const StreamCore::Deadline& deadline) {
  return deadline && Clock::now() >= *deadline;
}

void StoreDeadline(std::atomic<int64_t>* slot, const StreamCore::Deadline& deadline) {
  // Tick 0 stands for "none"; a deadline at the clock's epoch moves one tick.
  slot->store(deadline ? std::max<int64_t>(1, deadline->time_since_epoch().count()) : 0);
}

}  // namespace

StreamCore::StreamCore(SessionCore* session, uint32_t id, StreamState state)
    : session_(session), id_(id), state_(state) {}

StreamState StreamCore::state() const {
  MutexLock lock(&state_mu_);
  return state_;
}

StreamCore::Deadline StreamCore::LoadDeadline(const std::atomic<int64_t>& deadline) {
  int64_t ticks = deadline.load();
  if (ticks == 0) return std::nullopt;
  return Clock::time_point(Clock::duration(ticks));
}

void StreamCore::Wake(Notifier* wake) {
  wake->Notify();
  session_->Interrupt(wake);  // it may be reading the connection itself
}

void StreamCore::SetReadDeadline(Deadline deadline) {
  // Stored before the wake, so a woken Read loads the new value; a deadline already past thus ends
  // a Read that is waiting.
  StoreDeadline(&read_deadline_, deadline);
  Wake(&reader_wake_);
}

void StreamCore::SetWriteDeadline(Deadline deadline) {
  StoreDeadline(&write_deadline_, deadline);
  Wake(&writer_wake_);
}

void StreamCore::WakeAll() {
  Wake(&reader_wake_);
  Wake(&writer_wake_);
}

void StreamCore::WakeAllFromReceive() {
  // The thread handling a frame is the only one reading: nobody to interrupt.
  reader_wake_.Notify();
  writer_wake_.Notify();
}

// The state moves on as the flag is handed out, so SYN or ACK goes to one caller, which must put
// it in the frame it sends.
uint16_t StreamCore::TakeSendFlags() {
  MutexLock lock(&state_mu_);
  switch (state_) {
    case StreamState::kInit:
      state_ = StreamState::kSynSent;
      return kFlagSyn;
    case StreamState::kSynReceived:
      state_ = StreamState::kEstablished;
      return kFlagAck;
    default:
      return 0;
  }
}

Status StreamCore::SendWindowUpdate() {
  // Held from computing the delta until the frame is written, so two updates cannot grant the same
  // bytes twice.
  MutexLock control(&control_mu_);
  uint32_t delta = kMaxStreamWindow - recv_window_.load();
  uint16_t flags = TakeSendFlags();
  if (delta < kWindowUpdateThreshold && flags == 0) return Status::Ok();
  // Raised before the frame goes out: the peer may use the grant as soon as it arrives, and
  // ReceivePayload needs the window to cover it.
  recv_window_.fetch_add(delta);
  return session_->SendAndWait(Header{kProtocolVersion, kTypeWindowUpdate, flags, id_, delta});
}

size_t StreamCore::Buffered() const {
  MutexLock lock(&recv_mu_);
  return received_.size();
}

size_t StreamCore::TakeBuffered(uint8_t* buffer, size_t size) {
  MutexLock lock(&recv_mu_);
  return received_.Take(buffer, size);
}

// After a close or FIN, buffered bytes are still delivered before the end is reported; a reset is
// reported at once, even with bytes left in the buffer.
Status StreamCore::ReadEnd() const {
  MutexLock lock(&state_mu_);
  switch (state_) {
    case StreamState::kLocalClose:
    case StreamState::kRemoteClose:
    case StreamState::kClosed: {
      MutexLock recv(&recv_mu_);
      return received_.size() == 0 ? Status::EndOfStream() : Status::Ok();
    }
    case StreamState::kReset:
      return Status::Error("connection reset");
    default:
      return Status::Ok();
  }
}

Result<size_t> StreamCore::Read(uint8_t* buffer, size_t size) {
  if (size == 0) return size_t{0};
  const ReaderHabit habit = habit_.load();
  bool waited = false;  // for the connection, through the session
  for (;;) {
    if (Status end = ReadEnd(); !end.ok()) {
      // This reader is done with the connection: one that waits reads on,
      // else the background receiver.
      session_->HandOn(/*or_background=*/true);
      return end;
    }
    size_t copied = TakeBuffered(buffer, size);
    if (copied > 0) {
      if (waited && HandsOnLeaving(habit)) session_->HandOn();
      // A failed update shows again on the next operation; the bytes are the
      // caller's either way.
      (void)SendWindowUpdate();
      return copied;
    }
    Deadline deadline = LoadDeadline(read_deadline_);
    if (PassedDeadline(deadline)) {
      if (waited) session_->HandOn();
      return Status::Error("i/o deadline reached");
    }
    if (habit == ReaderHabit::kPassive) {
      reader_wake_.Wait(deadline);
      continue;
    }
    session_->Await(&reader_wake_, deadline);
    waited = true;
  }
}

bool StreamCore::HandsOnLeaving(ReaderHabit habit) {
  // Own wakes first: one counted between the two loads shows as busy once,
  // never hides another stream's.
  const uint64_t own = own_wakes_.load(std::memory_order_relaxed);
  const uint64_t others = session_->ReaderWakes() - own;
  const bool others_busy = others != other_wakes_seen_;
  other_wakes_seen_ = others;
  return habit == ReaderHabit::kLeaves || others_busy;
}

Status StreamCore::Write(const uint8_t* data, size_t size) {
  MutexLock send(&send_mu_);
  size_t sent = 0;
  while (sent < size) {
    {
      MutexLock lock(&state_mu_);
      if (state_ == StreamState::kLocalClose || state_ == StreamState::kClosed) {
        return Status::Error("stream closed");
      }
      if (state_ == StreamState::kReset) return Status::Error("connection reset");
    }
    uint32_t window = send_window_.load();
    if (window == 0) {
      Deadline deadline = LoadDeadline(write_deadline_);
      if (PassedDeadline(deadline)) {
        session_->HandOn();
        return Status::Error("i/o deadline reached");
      }
      session_->Await(&writer_wake_, deadline);
      // A writer is no reader: once it has its window it goes on writing,
      // and a waiting reader reads on.
      if (send_window_.load() > 0) session_->HandOn();
      continue;
    }
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(size - sent, window));
    uint16_t flags = TakeSendFlags();
    Status s =
        session_->SendAndWait(Header{kProtocolVersion, kTypeData, flags, id_, n}, data + sent, n);
    if (!s.ok()) return s;
    send_window_.fetch_sub(n);
    sent += n;
  }
  return Status::Ok();
}

bool StreamCore::ApplyFin(bool local, bool* closed) {
  const std::optional<StreamState> next = kAfterFin[static_cast<size_t>(state_)][local ? 0 : 1];
  if (!next) return false;
  state_ = *next;
  *closed = *next == StreamState::kClosed;
  return true;
}

Status StreamCore::Close() {
  bool closed = false;
  {
    MutexLock lock(&state_mu_);
    if (!ApplyFin(/*local=*/true, &closed)) return Status::Ok();  // nothing to close
  }
  {
    MutexLock control(&control_mu_);
    uint16_t flags = TakeSendFlags() | kFlagFin;
    // The FIN is best effort: a failure to send it ends the session anyway.
    (void)session_->SendAndWait(Header{kProtocolVersion, kTypeWindowUpdate, flags, id_, 0});
  }
  WakeAll();
  if (closed) session_->RemoveStream(id_);
  return Status::Ok();
}

Status StreamCore::ProcessFlags(uint16_t flags) {
  MutexLock lock(&state_mu_);
  bool leaves_table = false;
  if (flags & kFlagAck) {
    if (state_ == StreamState::kSynSent) state_ = StreamState::kEstablished;
    session_->EstablishStream(id_);
  }
  if (flags & kFlagFin) {
    if (!ApplyFin(/*local=*/false, &leaves_table)) {
      session_->Logf("[ERR] mux: unexpected FIN flag in state %d", static_cast<int>(state_));
      return Status::Error("unexpected flag");
    }
    WakeAllFromReceive();
  }
  if (flags & kFlagRst) {
    state_ = StreamState::kReset;
    leaves_table = true;
    WakeAllFromReceive();
  }
  if (leaves_table) session_->RemoveStream(id_);
  return Status::Ok();
}

void StreamCore::AddSendWindow(uint32_t increment) {
  send_window_.fetch_add(increment);
  writer_wake_.Notify();
}

Status StreamCore::ReceivePayload(BufferedReader* reader, uint32_t length) {
  uint8_t* room;
  {
    MutexLock lock(&recv_mu_);
    room = received_.Reserve(length);
  }
  // Only this thread reserves, so the room stays put while it is filled.
  Status s = reader->ReadFull(room, length);
  if (s.end_of_stream()) return Status::Error("unexpected EOF");
  if (!s.ok()) return s;
  recv_window_.fetch_sub(length);
  {
    MutexLock lock(&recv_mu_);
    received_.Commit(length);
  }
  // A passive reader never reads the connection, so the role is not handed to it.
  const bool woken = reader_wake_.Notify() && habit_.load() != ReaderHabit::kPassive;
  if (woken) own_wakes_.fetch_add(1, std::memory_order_relaxed);
  session_->NoteFrameFor(&reader_wake_, woken);
  return Status::Ok();
}

void StreamCore::ForceClose() {
  {
    MutexLock lock(&state_mu_);
    state_ = StreamState::kClosed;
  }
  // Uses the interrupting wake, since the session may be ended by a thread other than the one
  // reading the connection.
  WakeAll();
}

}  // namespace mireval::mux::internal
