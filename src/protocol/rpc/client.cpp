#include "protocol/rpc/client.h"

#include <utility>

#include "common/thread.h"
#include "protocol/rpc/encoding/envelope_records.h"

namespace mireval::rpc {
namespace {

constexpr const char kShutDown[] = "connection is shut down";
constexpr const char kUnexpectedEof[] = "unexpected EOF";

}  // namespace

// One call waiting for its response. The reader thread fills the reply and
// completes it; the calling thread waits. Thread-safe through mu_.
struct Client::PendingCall {
  explicit PendingCall(std::function<Status(Decoder*)> decode) : decode_reply(std::move(decode)) {}

  void Complete(Status status) {
    MutexLock lock(&mu);
    result = std::move(status);
    done = true;
    cv.NotifyAll();
  }
  Status Wait() {
    MutexLock lock(&mu);
    while (!done) cv.Wait(&mu);
    return result;
  }

  const std::function<Status(Decoder*)> decode_reply;
  Mutex mu;
  CondVar cv;
  bool done GUARDED_BY(mu) = false;
  Status result GUARDED_BY(mu);
};

Client::Client(std::unique_ptr<Conn> stream)
    : stream_(std::move(stream)),
      batch_(stream_.get()),
      encoder_(&batch_),
      decoder_(stream_.get()) {
  if (!StartThread(&reader_, [this] { ReadResponses(); }).ok()) {
    // Nobody could read the answers: the client starts out shut down.
    MutexLock lock(&state_mu_);
    shutdown_ = true;
  }
}

Client::~Client() {
  (void)Close();
  if (reader_.joinable()) reader_.join();
}

Status Client::CallErased(std::string_view service_method,
                          const std::function<Status(Encoder*)>& encode_arg,
                          std::function<Status(Decoder*)> decode_reply) {
  auto call = std::make_shared<PendingCall>(std::move(decode_reply));
  {
    MutexLock send(&send_mu_);
    Request header;
    header.ServiceMethod = std::string(service_method);
    {
      MutexLock state(&state_mu_);
      if (shutdown_ || closing_) return Status::Error(kShutDown);
      header.Seq = next_seq_++;
      pending_[header.Seq] = call;
    }
    Status s = encoder_.Encode(header);
    if (s.ok()) s = encode_arg(&encoder_);
    Status flushed = batch_.Flush();  // what was encoded goes out, as before a failure
    if (s.ok()) s = flushed;
    if (!s.ok()) {
      // The reader may have failed the call meanwhile; either way it ends here.
      if (TakePending(header.Seq) != nullptr) return s;
      return call->Wait();
    }
  }
  return call->Wait();
}

std::shared_ptr<Client::PendingCall> Client::TakePending(uint64_t seq) {
  MutexLock lock(&state_mu_);
  auto it = pending_.find(seq);
  if (it == pending_.end()) return nullptr;
  std::shared_ptr<PendingCall> call = std::move(it->second);
  pending_.erase(it);
  return call;
}

void Client::ReadResponses() {
  Status cause;
  do {
    cause = ReadOne();
  } while (cause.ok());
  FailAll(cause);
}

Status Client::ReadOne() {
  Response header;
  Status s = decoder_.Decode(&header);
  if (!s.ok()) return s;
  std::shared_ptr<PendingCall> call = TakePending(header.Seq);
  if (call == nullptr || !header.Error.empty()) {
    s = decoder_.Skip();
    Status failure = s.ok() ? Status::Ok() : Status::Error("reading error body: " + s.message());
    if (!failure.ok()) MarkShutDown();
    if (call != nullptr) call->Complete(Status::Error(header.Error));
    return failure;
  }
  s = call->decode_reply(&decoder_);
  if (!s.ok()) {
    Status failure = Status::Error("reading body " + s.message());
    MarkShutDown();
    call->Complete(failure);
    return failure;
  }
  call->Complete(Status::Ok());
  return Status::Ok();
}

void Client::MarkShutDown() {
  MutexLock lock(&state_mu_);
  shutdown_ = true;
}

void Client::FailAll(const Status& cause) {
  std::map<uint64_t, std::shared_ptr<PendingCall>> failed;
  Status error = cause;
  {
    MutexLock lock(&state_mu_);
    shutdown_ = true;
    if (cause.end_of_stream()) {
      error = Status::Error(closing_ ? kShutDown : kUnexpectedEof);
    }
    failed.swap(pending_);
  }
  for (auto& [seq, call] : failed) call->Complete(error);
}

Status Client::Close() {
  {
    MutexLock lock(&state_mu_);
    if (closing_) return Status::Error(kShutDown);
    closing_ = true;
  }
  return stream_->Close();
}

}  // namespace mireval::rpc
