#ifndef MIREVAL_PROTOCOL_RPC_CLIENT_H_
#define MIREVAL_PROTOCOL_RPC_CLIENT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/conn.h"
#include "common/status.h"
#include "common/thread_annotations.h"
#include "protocol/rpc/encoding/decoder.h"
#include "protocol/rpc/encoding/encoder.h"
#include "protocol/rpc/write_batch.h"

namespace mireval::rpc {

// The calling side of the envelope over one stream: writes `Request` headers
// with argument bodies, numbered 0, 1, 2, ... in the order they are written,
// and matches the `Response`s to the waiting calls by Seq.
//
// No thread of its own reads the stream: a caller that waits for its reply
// becomes the leader, the response reader, when nobody else reads (the
// reading_ mark under state_mu_); the other callers are followers that wait
// on their call. The leader decodes responses one by one, completing the
// calls they belong to, until its own call is complete; then it gives the
// mark up and wakes one follower to lead on. So while calls wait, one of
// them reads, and a sequential call is read on the thread that made it. (The
// multiplexer's send queue and receive role follow the same pattern.)
//
// Thread-safe: any number of threads may call at once. Lock order: send_mu_
// before state_mu_; state_mu_ is never held across stream I/O (the reader
// holds only the reading mark while it reads).
class Client {
 public:
  // Takes ownership of `stream`.
  explicit Client(std::unique_ptr<Conn> stream);
  // Closes the client when not closed yet. REQUIRES: no call in progress.
  ~Client();

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends "service.method" with `arg` and waits for the answer. On success
  // `*reply` holds the decoded reply. Errors: the response's `Error` text
  // exactly; "connection is shut down" once the client is closed or failed;
  // "unexpected EOF" when the stream ends first; "reading body " and the
  // decoder's text when the reply does not decode; a write error as is.
  // `reply` must remain live until the call returns.
  template <typename ArgT, typename ReplyT>
  Status Call(std::string_view service_method, const ArgT& arg, ReplyT* reply) {
    return CallErased(
        service_method, [&arg](Encoder* encoder) { return encoder->Encode(arg); },
        [reply](Decoder* decoder) { return decoder->Decode(reply); });
  }

  // Closes the stream; calls still waiting fail with "connection is shut
  // down" (the caller that reads sees the stream end). A second Close
  // returns that error.
  Status Close();

 private:
  struct PendingCall;

  Status CallErased(std::string_view service_method,
                    const std::function<Status(Encoder*)>& encode_arg,
                    std::function<Status(Decoder*)> decode_reply);
  // Numbers the call, registers it as pending and writes its request.
  // Returns an error when the call ends here (shut down, or the request did
  // not go out), Ok when its reply is to be awaited.
  Status Send(std::string_view service_method, const std::function<Status(Encoder*)>& encode_arg,
              const std::shared_ptr<PendingCall>& call) EXCLUDES(send_mu_, state_mu_);
  // Waits until `call` is complete, leading (reading responses) whenever no
  // other caller leads; returns the call's result.
  Status AwaitReply(PendingCall* call) EXCLUDES(state_mu_);
  // Reads as the leader until `own` is complete or the reading fails.
  void ReadUntilComplete(const PendingCall& own) EXCLUDES(state_mu_);
  Status ReadOne() EXCLUDES(state_mu_);  // one response; an error ends the reading
  // The body of a response for an unknown call (`call` null) or of an error
  // response, which completes `call` with `error`.
  Status SkipBody(PendingCall* call, const std::string& error) EXCLUDES(state_mu_);
  Status ReadReply(PendingCall* call) EXCLUDES(state_mu_);
  std::shared_ptr<PendingCall> TakePending(uint64_t seq) EXCLUDES(state_mu_);
  // Marks the client shut down, then completes `call` with `failure`: a call
  // made once that one returned fails at once instead of waiting for a
  // reader that is gone.
  void FailReading(PendingCall* call, const Status& failure) EXCLUDES(state_mu_);
  void FailAll(const Status& cause) EXCLUDES(state_mu_);
  void Complete(PendingCall* call, Status result) REQUIRES(state_mu_);
  // Gives the reading mark up and wakes one follower to lead on.
  void PassOnReading() REQUIRES(state_mu_);

  std::unique_ptr<Conn> stream_;

  Mutex send_mu_ ACQUIRED_BEFORE(state_mu_);  // orders numbering and writing of requests
  WriteBatch batch_ GUARDED_BY(send_mu_);     // a request goes out as one write
  Encoder encoder_ GUARDED_BY(send_mu_);      // writes into batch_
  Decoder decoder_;                           // used by the leader only

  // Also guards each pending call's state (see PendingCall).
  Mutex state_mu_;
  uint64_t next_seq_ GUARDED_BY(state_mu_) = 0;
  std::map<uint64_t, std::shared_ptr<PendingCall>> pending_ GUARDED_BY(state_mu_);
  bool reading_ GUARDED_BY(state_mu_) = false;  // a caller leads: it reads responses
  bool closing_ GUARDED_BY(state_mu_) = false;
  bool shutdown_ GUARDED_BY(state_mu_) = false;
};

}  // namespace mireval::rpc

#endif  // MIREVAL_PROTOCOL_RPC_CLIENT_H_
