#include "protocol/rpc/broker.h"

#include <cstdio>
#include <string>
#include <utility>

namespace mireval::rpc {
namespace {

// A stream may deliver fewer bytes than asked, so reading continues until the buffer is full; an
// error midway discards what was read.
Status ReadFull(Conn* stream, uint8_t* buffer, size_t size) {
  while (size > 0) {
    Result<size_t> n = stream->Read(buffer, size);
    if (!n.ok()) return n.status();
    buffer += *n;
    size -= *n;
  }
  return Status::Ok();
}

Status WriteId(Conn* stream, uint32_t id) {
  // Lowest byte first, whatever the machine's byte order: id 258 is sent as 2, 1, 0, 0.
  uint8_t bytes[4] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                      static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 24)};
  return stream->Write(bytes, sizeof bytes);
}

Result<uint32_t> ReadId(Conn* stream) {
  uint8_t bytes[4];
  Status s = ReadFull(stream, bytes, sizeof bytes);
  if (!s.ok()) return s;
  // Widening before the shift matters: a byte of 128 or more shifted by 24 would not fit a signed
  // int.
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

Broker::Broker(mux::Session* session, BrokerOptions options)
    : session_(session), options_(options) {}

Broker::~Broker() {
  // Must precede the wait, or each watcher would first sit out its unclaimed timeout.
  Stop();
  watchers_.Wait();
}

// fetch_add returns the old value, so adding one gives the number just stored; concurrent callers
// get different ids until the counter wraps.
uint32_t Broker::NextId() { return last_id_.fetch_add(1) + 1; }

// The caller must hold mu_. Shared ownership lets a waiter keep using an entry after it has left
// the map.
std::shared_ptr<Broker::Pending> Broker::FindOrCreate(uint32_t id) {
  std::shared_ptr<Pending>& entry = pending_[id];
  if (entry == nullptr) entry = std::make_shared<Pending>();
  return entry;
}

void Broker::Remove(uint32_t id, const std::shared_ptr<Pending>& entry) {
  auto it = pending_.find(id);
  // The identity check protects a newer entry: if id 7 was removed and created again, a late
  // waiter on the old entry must not erase the new one.
  if (it != pending_.end() && it->second == entry) pending_.erase(it);
}

Result<std::unique_ptr<mux::Stream>> Broker::Accept(uint32_t id) {
  std::unique_ptr<mux::Stream> stream;
  {
    MutexLock lock(&mu_);
    std::shared_ptr<Pending> entry = FindOrCreate(id);
    const auto give_up_at = std::chrono::steady_clock::now() + options_.accept_timeout;
    // Rechecks after every wake-up and skips waiting if the stream is already parked. A stop also
    // ends the wait and gives the same timeout error.
    while (entry->slot == nullptr && !stopped_ && entry->changed.WaitUntil(&mu_, give_up_at)) {
    }
    if (entry->slot == nullptr) {
      Remove(id, entry);
      return Status::Error("timeout waiting for accept");
    }
    stream = std::move(entry->slot);
    // Refuses further streams for this entry and wakes its watcher, which then removes it.
    entry->taken = true;
    entry->changed.NotifyAll();
  }
  // Written only after the claim, so a dialer's wait ends once someone has really accepted.
  Status s = WriteId(stream.get(), id);
  if (!s.ok()) {
    (void)stream->Close();
    return s;
  }
  return stream;
}

Result<std::unique_ptr<mux::Stream>> Broker::Dial(uint32_t id) {
  Result<std::unique_ptr<mux::Stream>> opened = session_->Open();
  if (!opened.ok()) return opened.status();
  std::unique_ptr<mux::Stream> stream = std::move(*opened);
  // The dialer calls: each reply read, it goes away from the connection.
  stream->SetReaderHabit(mux::ReaderHabit::kLeaves);
  Status s = WriteId(stream.get(), id);
  if (!s.ok()) {
    (void)stream->Close();
    return s;
  }
  Result<uint32_t> ack = ReadId(stream.get());
  if (!ack.ok() || *ack != id) {
    (void)stream->Close();
    if (!ack.ok()) return ack.status();
    char text[64];
    std::snprintf(text, sizeof text, "bad ack: %u (expected %u)", *ack, id);
    return Status::Error(text);
  }
  return stream;
}

void Broker::AcceptLoop() {
  for (;;) {
    Result<std::unique_ptr<mux::Stream>> accepted = session_->Accept();
    if (!accepted.ok()) break;
    // Each stream names its id on a thread of its own, so a silent one costs
    // its own wait and holds up neither the streams after it nor the backlog.
    // The body runs once and owns the stream from then on; when no thread
    // starts, the stream is closed here.
    mux::Stream* stream = accepted->release();
    if (!watchers_.Start([this, stream] { Receive(std::unique_ptr<mux::Stream>(stream)); }).ok()) {
      std::unique_ptr<mux::Stream> refused(stream);
      (void)refused->Close();
    }
  }
  Stop();
}

void Broker::Receive(std::unique_ptr<mux::Stream> stream) {
  // The thread leaves the connection once it has the id: another reads on.
  stream->SetReaderHabit(mux::ReaderHabit::kLeaves);
  stream->SetReadDeadline(
      mux::Stream::Deadline(std::chrono::steady_clock::now() + options_.id_timeout));
  Result<uint32_t> id = ReadId(stream.get());
  stream->SetReadDeadline(std::nullopt);
  stream->SetReaderHabit(mux::ReaderHabit::kReturns);  // the acceptor serves it
  if (!id.ok()) {
    (void)stream->Close();
    return;
  }
  std::shared_ptr<Pending> entry;
  {
    MutexLock lock(&mu_);
    entry = FindOrCreate(*id);
    // An entry takes one stream: a second one for the same id is refused at
    // once, so it can neither block the broker nor be lost unclosed.
    if (entry->slot == nullptr && !entry->taken && !stopped_) {
      entry->slot = std::move(stream);
      entry->changed.NotifyAll();
    } else if (entry->slot != nullptr && entry->slot->id() > stream->id()) {
      // Ids are read concurrently: of two streams for one id the one opened
      // first is kept, whichever id was read first. The entry's watcher
      // watches on; this thread closes the other.
      std::swap(entry->slot, stream);
    }
  }
  if (stream != nullptr) {
    (void)stream->Close();
    return;
  }
  Watch(*id, std::move(entry));
}

void Broker::Watch(uint32_t id, std::shared_ptr<Pending> entry) {
  std::unique_ptr<mux::Stream> unclaimed;
  {
    MutexLock lock(&mu_);
    const auto close_at = std::chrono::steady_clock::now() + options_.unclaimed_timeout;
    while (!entry->taken && !stopped_ && entry->changed.WaitUntil(&mu_, close_at)) {
    }
    // Runs whether the stream was claimed, timed out or the broker stopped. After a claim the slot
    // is empty and nothing is closed.
    Remove(id, entry);
    unclaimed = std::move(entry->slot);
  }
  if (unclaimed != nullptr) (void)unclaimed->Close();
}

void Broker::Stop() {
  MutexLock lock(&mu_);
  stopped_ = true;
  for (auto& [id, entry] : pending_) entry->changed.NotifyAll();
}

Status Broker::Close() { return session_->Close(); }

}  // namespace mireval::rpc
