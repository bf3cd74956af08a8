#ifndef MIREVAL_PROTOCOL_RPC_CLIENT_H_
#define MIREVAL_PROTOCOL_RPC_CLIENT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/conn.h"
#include "common/status.h"
#include "common/thread_annotations.h"
#include "protocol/rpc/encoding/decoder.h"
#include "protocol/rpc/encoding/encoder.h"
#include "protocol/rpc/write_batch.h"

namespace mireval::rpc {

// The calling side of the envelope over one stream: writes `Request` headers
// with argument bodies, numbered 0, 1, 2, ... in the order they are written,
// and matches the `Response`s that a reader thread decodes to the waiting
// calls by Seq. Thread-safe: any number of threads may call at once.
class Client {
 public:
  // Takes ownership of `stream` and starts the reader thread. When no thread
  // can be started, every call fails with "connection is shut down".
  explicit Client(std::unique_ptr<Conn> stream);
  // Closes the client (when not closed yet) and joins the reader thread,
  // which ends once the stream reads its end.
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
  // down". A second Close returns that error.
  Status Close();

 private:
  struct PendingCall;

  Status CallErased(std::string_view service_method,
                    const std::function<Status(Encoder*)>& encode_arg,
                    std::function<Status(Decoder*)> decode_reply);
  void ReadResponses();
  Status ReadOne();  // one response; an error ends the reader
  std::shared_ptr<PendingCall> TakePending(uint64_t seq);
  void FailAll(const Status& cause);
  // From now on calls fail with "connection is shut down". The reader calls
  // it before it wakes the call whose reply ended it, so a call made once
  // that one returned never waits on a reader that is gone.
  void MarkShutDown();

  std::unique_ptr<Conn> stream_;

  Mutex send_mu_ ACQUIRED_BEFORE(state_mu_);  // orders numbering and writing of requests
  WriteBatch batch_ GUARDED_BY(send_mu_);     // a request goes out as one write
  Encoder encoder_ GUARDED_BY(send_mu_);      // writes into batch_
  Decoder decoder_;                           // used by the reader thread only

  Mutex state_mu_;
  uint64_t next_seq_ GUARDED_BY(state_mu_) = 0;
  std::map<uint64_t, std::shared_ptr<PendingCall>> pending_ GUARDED_BY(state_mu_);
  bool closing_ GUARDED_BY(state_mu_) = false;
  bool shutdown_ GUARDED_BY(state_mu_) = false;

  std::thread reader_;
};

}  // namespace mireval::rpc

#endif  // MIREVAL_PROTOCOL_RPC_CLIENT_H_
