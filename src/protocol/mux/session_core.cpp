#include "protocol/mux/session_core.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "common/thread.h"

namespace mireval::mux::internal {
namespace {

// Frames a holder reads for other streams' sleeping readers, and none for
// itself, before it hands the role to the reader of the last one.
constexpr uint32_t kHandOverAfter = 16;

Status SessionShutdown() { return Status::Error("session shutdown"); }

// The peer ending the connection, cleanly or not, is no fault to report.
bool QuietReadError(const Status& s) {
  return s.end_of_stream() || s.code() == Status::Code::kConnectionReset;
}

}  // namespace

SessionCore::SessionCore(int fd, Role role, Logger* log, SessionOptions options)
    : fd_(fd),
      first_id_(role == Role::kServer ? 2 : 1),
      options_(options),
      log_(log),
      role_(fd, options.receive_takeover_delay),
      reader_(fd),
      queue_(
          kSendQueueCapacity, [this](const SendQueue::Item& item) { return WriteOut(item); },
          [this] { HandOn(/*or_background=*/true); }),
      next_id_(first_id_),
      free_slots_(options.accept_backlog) {}

SessionCore::~SessionCore() {
  // Reached only after JoinThreads (the Session always joins); the socket is
  // closed there.
}

bool SessionCore::StartThreads() {
  Status s = StartThread(&background_receiver_, [this] { BackgroundReceive(); });
  if (s.ok()) s = StartThread(&send_thread_, [this] { SendLoop(); });
  if (s.ok() && options_.enable_keep_alive) {
    s = StartThread(&keep_alive_thread_, [this] { KeepAliveLoop(); });
  }
  if (s.ok()) return true;
  // The threads that did start end with the session.
  Shutdown(Status::Error("cannot start the session's threads"));
  JoinThreads();
  return false;
}

void SessionCore::JoinThreads() {
  MutexLock lock(&join_mu_);
  if (joined_) return;
  joined_ = true;
  for (std::thread* t : {&background_receiver_, &send_thread_, &keep_alive_thread_}) {
    if (t->joinable()) t->join();
  }
  // A stream's reader may still hold the role (the session ended under it):
  // the descriptors are closed only once it gave the role back.
  role_.Close();
  role_.FreeDescriptor();
  ::close(fd_);
}

void SessionCore::DetachLog() {
  MutexLock lock(&log_mu_);
  log_ = nullptr;
}

void SessionCore::Logf(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  MutexLock lock(&log_mu_);
  if (log_) log_->Write(line);
}

Clock::time_point SessionCore::WriteDeadline() const {
  return Clock::now() + options_.connection_write_timeout;
}

Status SessionCore::SendAndWait(const Header& header, const uint8_t* payload, size_t size) {
  uint8_t raw[kHeaderSize];
  EncodeHeader(header, raw);
  // The holder of the receive role writes its own frame only: while it
  // writes, nobody reads.
  Status write_failure;
  Status s = queue_.PushAndWait(raw, payload, size, WriteDeadline(),
                                /*may_lead_on=*/!role_.HeldByThisThread(), &write_failure);
  if (!write_failure.ok()) Shutdown(write_failure);
  return s;
}

Status SessionCore::SendNoWait(const Header& header) {
  uint8_t raw[kHeaderSize];
  EncodeHeader(header, raw);
  return queue_.Push(raw, WriteDeadline());
}

Status SessionCore::SendWithoutWaiting(const Header& header) {
  uint8_t raw[kHeaderSize];
  EncodeHeader(header, raw);
  if (queue_.PushWithoutWaiting(raw)) return Status::Ok();
  if (!IsShutdown()) Logf("[WARN] mux: send queue full, dropped a control frame");
  return Status::Ok();
}

// ---- shutdown ------------------------------------------------------------

void SessionCore::Shutdown(Status reason) {
  {
    MutexLock lock(&shutdown_mu_);
    if (shutdown_.load()) return;
    reason_ = reason.ok() ? SessionShutdown() : std::move(reason);
    shutdown_.store(true);
    shutdown_cv_.NotifyAll();
  }
  // Wake every waiter; each re-checks shutdown_ under its own lock.
  queue_.Close();
  for (auto [mu, cv] : {std::pair{&slots_mu_, &slots_cv_}, std::pair{&accept_mu_, &accept_cv_},
                        std::pair{&ping_mu_, &ping_cv_}}) {
    MutexLock lock(mu);
    cv->NotifyAll();
  }
  ::shutdown(fd_, SHUT_RDWR);  // the peer sees the end; our blocked reads return
  // No frame is handled after this (but by the caller, when it holds the role).
  role_.Close();
  std::vector<std::shared_ptr<StreamCore>> streams;
  {
    MutexLock lock(&stream_mu_);
    for (auto& [id, stream] : streams_) streams.push_back(stream);
  }
  for (auto& stream : streams) stream->ForceClose();
}

size_t SessionCore::NumStreams() const {
  MutexLock lock(&stream_mu_);
  return streams_.size();
}

// ---- in-flight semaphore and stream table ------------------------------

bool SessionCore::AcquireSlot() {
  MutexLock lock(&slots_mu_);
  while (free_slots_ == 0 && !shutdown_.load()) slots_cv_.Wait(&slots_mu_);
  if (shutdown_.load()) return false;
  --free_slots_;
  return true;
}

void SessionCore::ReleaseSlot() {
  {
    MutexLock lock(&slots_mu_);
    if (free_slots_ < options_.accept_backlog) {
      ++free_slots_;
      slots_cv_.NotifyOne();
      return;
    }
  }
  Logf("[ERR] mux: established stream without inflight SYN (didn't have semaphore)");
}

std::shared_ptr<StreamCore> SessionCore::FindStream(uint32_t id) {
  MutexLock lock(&stream_mu_);
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second;
}

void SessionCore::RemoveStream(uint32_t id) {
  bool was_unacknowledged;
  {
    MutexLock lock(&stream_mu_);
    streams_.erase(id);
    was_unacknowledged = unacknowledged_.erase(id) > 0;
  }
  if (was_unacknowledged) ReleaseSlot();
}

void SessionCore::EstablishStream(uint32_t id) {
  bool tracked;
  {
    MutexLock lock(&stream_mu_);
    tracked = unacknowledged_.erase(id) > 0;
  }
  if (!tracked) Logf("[ERR] mux: established stream without inflight SYN (no tracking entry)");
  ReleaseSlot();
}

// ---- open, accept, ping, go away ----------------------------------------

Result<std::shared_ptr<StreamCore>> SessionCore::Open() {
  if (IsShutdown()) return SessionShutdown();
  if (remote_goaway_.load()) return Status::Error("remote end is not accepting connections");
  if (!AcquireSlot()) return SessionShutdown();
  uint32_t id = next_id_.load();
  do {
    if (id >= kFirstExhaustedStreamId) {
      ReleaseSlot();
      return Status::Error("streams exhausted");
    }
  } while (!next_id_.compare_exchange_weak(id, id + 2));
  auto stream = std::make_shared<StreamCore>(this, id, StreamState::kInit);
  {
    MutexLock lock(&stream_mu_);
    streams_[id] = stream;
    unacknowledged_.insert(id);
  }
  Status s = stream->SendWindowUpdate();
  if (!s.ok()) {
    RemoveStream(id);  // also gives the in-flight slot back
    return s;
  }
  return stream;
}

Result<std::shared_ptr<StreamCore>> SessionCore::Accept() {
  std::shared_ptr<StreamCore> stream;
  {
    MutexLock lock(&accept_mu_);
    while (accept_queue_.empty() && !shutdown_.load()) accept_cv_.Wait(&accept_mu_);
    if (shutdown_.load()) {
      MutexLock reason(&shutdown_mu_);
      return reason_;
    }
    stream = std::move(accept_queue_.front());
    accept_queue_.pop_front();
  }
  Status s = stream->SendWindowUpdate();
  if (!s.ok()) return s;
  return stream;
}

Result<std::chrono::nanoseconds> SessionCore::Ping() {
  PingWaiter waiter;
  uint32_t id;
  {
    MutexLock lock(&ping_mu_);
    id = ping_id_++;
    pings_[id] = &waiter;
  }
  Clock::time_point start = Clock::now();
  Status s = SendAndWait(Header{kProtocolVersion, kTypePing, kFlagSyn, 0, id});
  MutexLock lock(&ping_mu_);
  if (s.ok()) {
    const Clock::time_point deadline = Clock::now() + options_.connection_write_timeout;
    while (!waiter.answered && !shutdown_.load() && ping_cv_.WaitUntil(&ping_mu_, deadline)) {
    }
    if (waiter.answered) return waiter.answered_at - start;
    s = shutdown_.load() ? SessionShutdown() : Status::Error("i/o deadline reached");
  }
  auto it = pings_.find(id);
  if (it != pings_.end() && it->second == &waiter) pings_.erase(it);
  return s;
}

Status SessionCore::GoAway() {
  local_goaway_.store(true);
  return SendNoWait(Header{kProtocolVersion, kTypeGoAway, 0, 0, kGoAwayNormal});
}

// ---- threads ---------------------------------------------------------------

Status SessionCore::WriteOut(const SendQueue::Item& item) {
  // A thread that waits for the socket must not keep the connection unread.
  Status s = WriteFrame(fd_, item.header, item.payload, item.size, WriteDeadline(),
                        [this](bool waiting) { role_.SocketWriterWaits(waiting); });
  if (s.ok()) return s;
  if (IsShutdown()) return SessionShutdown();  // broken by the session's end
  Logf("[ERR] mux: Failed to write frame: %s", s.message().c_str());
  return s;
}

void SessionCore::SendLoop() {
  SendQueue::Item item;
  while (queue_.Take(&item)) {
    Status s = WriteOut(item);
    queue_.Finish(item, s);
    if (!s.ok()) {
      Shutdown(s);
      return;
    }
  }
}

void SessionCore::KeepAliveLoop() {
  for (;;) {
    {
      MutexLock lock(&shutdown_mu_);
      const Clock::time_point wake_at = Clock::now() + options_.keep_alive_interval;
      while (!shutdown_.load() && shutdown_cv_.WaitUntil(&shutdown_mu_, wake_at)) {
      }
      if (shutdown_.load()) return;
    }
    Result<std::chrono::nanoseconds> rtt = Ping();
    if (!rtt.ok()) {
      if (IsShutdown()) return;
      Logf("[ERR] mux: keepalive failed: %s", rtt.status().message().c_str());
      Shutdown(Status::Error("keepalive timeout"));
      return;
    }
  }
}

void SessionCore::Await(Notifier* wake, const std::optional<Clock::time_point>& deadline) {
  if (role_.TakeOrRegister(wake)) {
    if (wake->TakePending()) {
      // The caller's condition changed after it looked (another holder
      // buffered its bytes, say): it looks again before anything is read.
      role_.Release(/*wake_a_waiter=*/reader_.buffered() > 0);
      return;
    }
    woken_reader_ = nullptr;
    frame_reader_ = nullptr;
    Status s = ReceiveOne(deadline);
    if (!s.ok()) Shutdown(s);  // while still holding: nobody reads past the error
    const Notifier* successor = s.ok() ? NextReader(wake) : nullptr;
    if (!role_.Release(/*wake_a_waiter=*/reader_.buffered() > 0, successor, wake)) return;
  }
  wake->Wait(deadline);
  role_.Unregister(wake);
}

const Notifier* SessionCore::NextReader(const Notifier* wake) {
  // Frames for other streams' readers that this thread read since the last
  // one for itself. The thread holds one role at a time, so one count will do.
  thread_local uint32_t reads_for_others = 0;
  if (frame_reader_ == wake) reads_for_others = 0;
  if (woken_reader_ == nullptr) return nullptr;
  // A holder that keeps reading only for others hands the role to the
  // reader its frame woke, which reads on once it wakes (woken again, should
  // it have gone back to sleep meanwhile): so the role follows the bytes, and
  // a sequential exchange settles on one thread. A holder whose own stream
  // is busy too keeps reading, so that the woken reader's call runs while
  // the connection is read on.
  if (++reads_for_others < kHandOverAfter) return nullptr;
  reads_for_others = 0;
  return woken_reader_;
}

void SessionCore::BackgroundReceive() {
  while (role_.AwaitBackgroundTurn()) {
    Status s;
    do {
      s = ReceiveOne(std::nullopt);
    } while (s.ok() && !role_.HasWaiters() && !IsShutdown());
    if (!s.ok()) Shutdown(s);
    role_.Release(/*wake_a_waiter=*/true);  // a waiter reads on from here
  }
}

Status SessionCore::ReceiveOne(const std::optional<Clock::time_point>& deadline) {
  // Input already waiting is read without polling first (see
  // FillWithoutWaiting for when it is tried). An interrupt that comes
  // meanwhile stays pending on the event descriptor and ends the next wait,
  // and every holder looks again between frames (Await gives the role back
  // after one; the background receiver stops once a waiter registers or the
  // session ends), so no interrupt is lost.
  if (reader_.buffered() == 0 && !reader_.FillWithoutWaiting()) {
    Result<bool> readable = role_.WaitReadable(deadline);
    if (!readable.ok()) {
      Logf("[ERR] mux: Failed to read header: %s", readable.status().message().c_str());
      return readable.status();
    }
    if (!*readable) return Status::Ok();
  }
  return ReceiveFrame();
}

Status SessionCore::ReceiveFrame() {
  uint8_t raw[kHeaderSize];
  Status s = reader_.ReadFull(raw, kHeaderSize);
  if (!s.ok()) {
    if (!QuietReadError(s) && !IsShutdown()) {
      Logf("[ERR] mux: Failed to read header: %s", s.message().c_str());
    }
    return s;
  }
  Header header = DecodeHeader(raw);
  if (header.version != kProtocolVersion) {
    Logf("[ERR] mux: Invalid protocol version: %d", header.version);
    return Status::Error("invalid protocol version");
  }
  switch (header.type) {
    case kTypeData:
    case kTypeWindowUpdate:
      return HandleStreamFrame(header);
    case kTypePing:
      return HandlePing(header);
    case kTypeGoAway:
      return HandleGoAway(header);
    default:
      return Status::Error("invalid msg type");
  }
}

Status SessionCore::FailProtocol(Status error) {
  // Waits for the GoAway to be written so the peer learns why before the
  // connection closes.
  (void)SendAndWait(Header{kProtocolVersion, kTypeGoAway, 0, 0, kGoAwayProtocolError});
  return error;
}

Status SessionCore::IncomingStream(uint32_t id) {
  const Header reset{kProtocolVersion, kTypeWindowUpdate, kFlagRst, id, 0};
  if (local_goaway_.load()) return SendWithoutWaiting(reset);
  auto stream = std::make_shared<StreamCore>(this, id, StreamState::kSynReceived);
  bool duplicate;
  {
    MutexLock lock(&stream_mu_);
    duplicate = !streams_.emplace(id, stream).second;
  }
  if (duplicate) {
    Logf("[ERR] mux: duplicate stream declared");
    return FailProtocol(Status::Error("duplicate stream initiated"));
  }
  {
    MutexLock lock(&accept_mu_);
    if (accept_queue_.size() < options_.accept_backlog) {
      accept_queue_.push_back(std::move(stream));
      accept_cv_.NotifyOne();
      return Status::Ok();
    }
  }
  Logf("[WARN] mux: backlog exceeded, forced to send reset");
  {
    MutexLock lock(&stream_mu_);
    streams_.erase(id);
  }
  return SendWithoutWaiting(reset);
}

Status SessionCore::HandleStreamFrame(const Header& header) {
  if (header.flags & kFlagSyn) {
    Status s = IncomingStream(header.stream_id);
    if (!s.ok()) return s;
  }
  std::shared_ptr<StreamCore> stream = FindStream(header.stream_id);
  if (!stream) {
    if (header.type == kTypeData && header.length > 0) {
      Logf("[WARN] mux: Discarding data for stream: %u", header.stream_id);
      Status s = reader_.Discard(header.length);
      if (!s.ok()) Logf("[ERR] mux: Failed to discard data: %s", s.message().c_str());
    } else {
      Logf("[WARN] mux: frame for missing stream: Vsn:%d Type:%d Flags:%d StreamID:%u Length:%u",
           header.version, header.type, header.flags, header.stream_id, header.length);
    }
    return Status::Ok();
  }
  if (header.type == kTypeData && header.length > 0) {
    uint32_t window = stream->recv_window();
    if (header.length > window) {
      Logf("[ERR] mux: receive window exceeded (stream: %u, remain: %u, recv: %u)",
           header.stream_id, window, header.length);
      return FailProtocol(Status::Error("recv window exceeded"));
    }
    Status s = stream->ReceivePayload(&reader_, header.length);
    if (!s.ok()) {
      Logf("[ERR] mux: Failed to read stream data: %s", s.message().c_str());
      return FailProtocol(s);
    }
  }
  // The flags apply after the frame's bytes are buffered: a reader woken by a
  // FIN must find the bytes that came with it.
  Status s = stream->ProcessFlags(header.flags);
  if (!s.ok()) return FailProtocol(s);
  if (header.type == kTypeWindowUpdate) stream->AddSendWindow(header.length);
  return Status::Ok();
}

Status SessionCore::HandlePing(const Header& header) {
  if (header.flags & kFlagSyn) {
    // Queued, never waited for: the reading thread must not wait on writing.
    // Dropped when the queue is full twice over (a flood nobody reads).
    (void)SendWithoutWaiting(Header{kProtocolVersion, kTypePing, kFlagAck, 0, header.length});
    return Status::Ok();
  }
  MutexLock lock(&ping_mu_);
  auto it = pings_.find(header.length);
  if (it != pings_.end()) {
    it->second->answered = true;
    it->second->answered_at = Clock::now();
    pings_.erase(it);
    ping_cv_.NotifyAll();
  }
  return Status::Ok();
}

Status SessionCore::HandleGoAway(const Header& header) {
  switch (header.length) {
    case kGoAwayNormal:
      remote_goaway_.store(true);
      return Status::Ok();
    case kGoAwayProtocolError:
      Logf("[ERR] mux: received protocol error go away");
      return Status::Error("protocol error go away received");
    case kGoAwayInternalError:
      Logf("[ERR] mux: received internal error go away");
      return Status::Error("internal error go away received");
    default:
      Logf("[ERR] mux: received unexpected go away");
      return Status::Error("unexpected go away received");
  }
}

}  // namespace mireval::mux::internal
