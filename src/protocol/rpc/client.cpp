/*
 * Sends requests and lets the waiting callers themselves read the replies. A call is registered in
 * pending_ under its Seq, written out through batch_, then awaited; one waiting caller at a time
 * decodes responses for everybody. Taking an entry out of pending_ decides who finishes that call:
 * the reader that took it, the sender whose write failed, or FailAll for those still in the map.
 * Once shutdown_ or closing_ is set, new calls are refused before anything is written.
 */
#include "protocol/rpc/client.h"

#include <utility>

#include "protocol/mux/session.h"
#include "protocol/rpc/encoding/envelope_records.h"

namespace mireval::rpc {
namespace {

constexpr const char kShutDown[] = "connection is shut down";
constexpr const char kUnexpectedEof[] = "unexpected EOF";

}  // namespace

// One call waiting for its response. Whoever reads fills the reply and
// completes it; its caller waits on `cv`, or reads itself. The state below
// `cv` is guarded by the client's state_mu_, which `cv` is waited with.
struct Client::PendingCall {
  explicit PendingCall(std::function<Status(Decoder*)> decode) : decode_reply(std::move(decode)) {}

  // Runs on whichever thread is reading, which may not be the caller's, and writes through the
  // caller's reply pointer.
  const std::function<Status(Decoder*)> decode_reply;
  CondVar cv;
  bool waiting = false;  // the caller waits in AwaitReply
  bool done = false;
  Status result;
};

Client::Client(std::unique_ptr<Conn> stream)
    : stream_(std::move(stream)),
      batch_(stream_.get()),
      encoder_(&batch_),
      decoder_(stream_.get()) {
  // A caller reads only until its reply has come, then goes away: over a
  // multiplexed stream, another thread waiting for the connection reads on.
  if (auto* multiplexed = dynamic_cast<mux::Stream*>(stream_.get())) {
    multiplexed->SetReaderHabit(mux::ReaderHabit::kLeaves);
  }
}

Client::~Client() { (void)Close(); }

Status Client::CallErased(std::string_view service_method,
                          const std::function<Status(Encoder*)>& encode_arg,
                          std::function<Status(Decoder*)> decode_reply) {
  auto call = std::make_shared<PendingCall>(std::move(decode_reply));
  Status ended = Send(service_method, encode_arg, call);
  if (!ended.ok()) return ended;
  return AwaitReply(call.get());
}

Status Client::Send(std::string_view service_method,
                    const std::function<Status(Encoder*)>& encode_arg,
                    const std::shared_ptr<PendingCall>& call) {
  MutexLock send(&send_mu_);
  Request header;
  header.ServiceMethod = std::string(service_method);
  {
    // Check and registration share one hold of the lock, so FailAll either finds this entry or has
    // already set shutdown_ and the call is refused. Registering before writing lets even the
    // fastest reply find its call.
    MutexLock state(&state_mu_);
    if (shutdown_ || closing_) return Status::Error(kShutDown);
    header.Seq = next_seq_++;
    pending_[header.Seq] = call;
  }
  Status s = encoder_.Encode(header);
  if (s.ok()) s = encode_arg(&encoder_);
  Status flushed = batch_.Flush();  // what was encoded goes out, as before a failure
  // Once the reader has taken the call it may be decoding into the caller's reply, so the caller
  // must go on to wait rather than return the write error.
  if (s.ok()) s = flushed;
  // When the reading took the call meanwhile, its verdict is the result.
  if (!s.ok() && TakePending(header.Seq) == nullptr) return Status::Ok();
  return s;
}

Status Client::AwaitReply(PendingCall* call) {
  MutexLock lock(&state_mu_);
  call->waiting = true;
  while (!call->done) {
    if (reading_) {
      call->cv.Wait(&state_mu_);
      continue;
    }
    // The mark stays set while the lock is released, which gives this thread decoder_ to itself.
    reading_ = true;
    lock.Unlock();
    ReadUntilComplete(*call);
    lock.Lock();
    PassOnReading();
  }
  return call->result;
}

void Client::ReadUntilComplete(const PendingCall& own) {
  for (;;) {
    Status cause = ReadOne();
    if (!cause.ok()) return FailAll(cause);
    MutexLock lock(&state_mu_);
    // With calls 0 and 1 pending and caller 0 reading, a response with Seq 1 completes call 1 and
    // the loop reads on until 0 is done.
    if (own.done) return;
  }
}

void Client::PassOnReading() {
  reading_ = false;
  for (auto& [seq, call] : pending_) {
    // A registered call whose caller is still sending is passed over; that caller finds reading_
    // false when it gets to AwaitReply.
    if (call->waiting) {
      call->cv.NotifyOne();
      return;
    }
  }
}

std::shared_ptr<Client::PendingCall> Client::TakePending(uint64_t seq) {
  MutexLock lock(&state_mu_);
  auto it = pending_.find(seq);
  if (it == pending_.end()) return nullptr;
  std::shared_ptr<PendingCall> call = std::move(it->second);
  pending_.erase(it);
  return call;
}

Status Client::ReadOne() {
  Response header;
  Status s = decoder_.Decode(&header);
  if (!s.ok()) return s;
  std::shared_ptr<PendingCall> call = TakePending(header.Seq);
  if (call == nullptr || !header.Error.empty()) return SkipBody(call.get(), header.Error);
  return ReadReply(call.get());
}

Status Client::SkipBody(PendingCall* call, const std::string& error) {
  // The body is consumed even when nobody wants it, since the next decode expects a response
  // header.
  Status s = decoder_.Skip();
  if (!s.ok()) {
    FailReading(call, Status::Error(error));
    return Status::Error("reading error body: " + s.message());
  }
  if (call != nullptr) {
    MutexLock lock(&state_mu_);
    Complete(call, Status::Error(error));
  }
  return Status::Ok();
}

Status Client::ReadReply(PendingCall* call) {
  // Decodes without state_mu_; the caller stays blocked because done is still false.
  Status s = call->decode_reply(&decoder_);
  if (!s.ok()) {
    Status failure = Status::Error("reading body " + s.message());
    FailReading(call, failure);
    return failure;
  }
  MutexLock lock(&state_mu_);
  Complete(call, Status::Ok());
  return Status::Ok();
}

void Client::Complete(PendingCall* call, Status result) {
  call->result = std::move(result);
  call->done = true;
  call->cv.NotifyOne();
}

void Client::FailReading(PendingCall* call, const Status& failure) {
  MutexLock lock(&state_mu_);
  shutdown_ = true;
  if (call != nullptr) Complete(call, failure);
}

void Client::FailAll(const Status& cause) {
  MutexLock lock(&state_mu_);
  shutdown_ = true;
  Status error = cause;
  // A stream that ends after Close gives "connection is shut down", one that ends by itself
  // "unexpected EOF"; other causes pass unchanged.
  if (cause.end_of_stream()) error = Status::Error(closing_ ? kShutDown : kUnexpectedEof);
  for (auto& [seq, call] : pending_) Complete(call.get(), error);
  pending_.clear();
}

Status Client::Close() {
  {
    MutexLock lock(&state_mu_);
    if (closing_) return Status::Error(kShutDown);
    // Set before the stream closes, so a reader that sees the end reports it as a shutdown.
    closing_ = true;
  }
  return stream_->Close();
}

}  // namespace mireval::rpc
