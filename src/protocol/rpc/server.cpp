#include "protocol/rpc/server.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "common/thread_annotations.h"
#include "protocol/rpc/encoding/envelope_records.h"
#include "protocol/rpc/worker_pool.h"
#include "protocol/rpc/write_batch.h"

namespace mireval::rpc {
namespace {

// Threads of finished calls kept waiting for the next call on the stream,
// and how long each waits: a steady flow of calls starts no threads, a burst
// leaves few behind.
constexpr size_t kMaxIdleCallThreads = 128;
constexpr std::chrono::milliseconds kCallThreadIdleTime{5000};

// The writing side of a served stream, as the encoder sees it: remembers
// whether a write to the stream failed, so an encoding failure can be told
// from a broken stream. Thread-safe as far as `stream` is.
class WriteWatch : public Conn {
 public:
  explicit WriteWatch(Conn* stream) : stream_(stream) {}
  Result<size_t> Read(uint8_t* buffer, size_t size) override { return stream_->Read(buffer, size); }
  Status Write(const uint8_t* data, size_t size) override {
    Status s = stream_->Write(data, size);
    if (!s.ok()) write_failed_ = true;
    return s;
  }
  Status Close() override { return stream_->Close(); }
  bool write_failed() const { return write_failed_; }

 private:
  Conn* stream_;
  std::atomic<bool> write_failed_{false};
};

// State shared by the serving loop and the threads of its calls.
// Thread-safe: responses are written under send_mu_, the count of calls in
// progress is kept under calls_mu_.
class ServedStream {
 public:
  ServedStream(Conn* stream, Logger* log)
      : watch_(stream), batch_(&watch_), encoder_(&batch_), log_(log) {}

  // Writes one response: header, then the reply of `call` (or an empty record
  // when `error` is not empty) as one unit, flushed as one write.
  void Respond(const Request& request, const std::string& error, MethodCall* call) {
    Response header;
    header.ServiceMethod = request.ServiceMethod;
    header.Seq = request.Seq;
    header.Error = error;
    MutexLock lock(&send_mu_);
    Status s = encoder_.Encode(header);
    const char* part = "header";
    if (s.ok()) {
      part = "body";
      s = (error.empty() && call != nullptr) ? call->EncodeReply(&encoder_)
                                             : encoder_.Encode(EmptyRecord{});
    }
    (void)batch_.Flush();                         // a failure shows as write_failed()
    if (s.ok() || watch_.write_failed()) return;  // a broken stream ends the loop by itself
    log_->Printf("[ERR] rpc: encoding the response %s: %s", part, s.message().c_str());
    CloseOnce();
  }

  void CloseOnce() {
    std::call_once(closed_, [this] { (void)watch_.Close(); });
  }

  void CallStarted() {
    MutexLock lock(&calls_mu_);
    ++calls_;
  }
  void CallFinished() {
    MutexLock lock(&calls_mu_);
    if (--calls_ == 0) calls_done_.NotifyAll();
  }
  void WaitForCalls() {
    MutexLock lock(&calls_mu_);
    while (calls_ != 0) calls_done_.Wait(&calls_mu_);
  }

 private:
  WriteWatch watch_;
  Mutex send_mu_;
  WriteBatch batch_ GUARDED_BY(send_mu_);
  Encoder encoder_ GUARDED_BY(send_mu_);
  Logger* log_;
  std::once_flag closed_;

  Mutex calls_mu_;
  CondVar calls_done_;
  int calls_ GUARDED_BY(calls_mu_) = 0;
};

void RunCall(const std::shared_ptr<ServedStream>& served, const Request& request,
             MethodCall* call) {
  Status s = call->Run();
  // An error without text is success: the reply goes out as it stands.
  served->Respond(request, s.ok() ? std::string() : s.message(), call);
}

}  // namespace

void ServeStream(Conn* stream, const ServiceRegistry& registry, Logger* log) {
  auto served = std::make_shared<ServedStream>(stream, log);
  WorkerPool calls(kMaxIdleCallThreads, kCallThreadIdleTime);
  Decoder decoder(stream);
  for (;;) {
    Request request;
    if (!decoder.Decode(&request).ok()) break;  // the end, or a header we cannot read
    Result<const RegisteredMethod*> method = registry.Find(request.ServiceMethod);
    if (!method.ok()) {
      (void)decoder.Skip();  // a broken stream shows on the next header
      served->Respond(request, method.status().message(), nullptr);
      continue;
    }
    std::shared_ptr<MethodCall> call = (*method)->make();
    Status s = call->DecodeArgument(&decoder);
    if (!s.ok()) {
      served->Respond(request, s.message(), nullptr);
      continue;
    }
    // A quick call runs here when no request waits behind it: it delays the
    // next request by its CPU time only, and saves the hand-off to a thread.
    if ((*method)->pace == Pace::kQuick && !decoder.HasBufferedInput()) {
      RunCall(served, request, call.get());
      continue;
    }
    served->CallStarted();
    WorkerPool::Task task = [served, request = std::move(request), call = std::move(call)] {
      RunCall(served, request, call.get());
      served->CallFinished();
    };
    if (!calls.Run(task)) task();  // no thread to be had: the call runs here
  }
  served->WaitForCalls();
  served->CloseOnce();
  calls.Drain();
}

}  // namespace mireval::rpc
