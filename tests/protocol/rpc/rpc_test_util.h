#ifndef MIREVAL_TESTS_PROTOCOL_RPC_RPC_TEST_UTIL_H_
#define MIREVAL_TESTS_PROTOCOL_RPC_RPC_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/log.h"
#include "protocol/mux/session.h"
#include "protocol/rpc/encoding/decoder.h"
#include "protocol/rpc/encoding/encoder.h"
#include "protocol/rpc/encoding/envelope_records.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"

namespace mireval::rpc::testing {

using support::LogCapture;

// Our own multiplexer in both roles over a socketpair: `plugin` is the server
// role, `host` the client role, as in a real connection.
struct MuxPair {
  static mux::SessionOptions Quiet() {
    mux::SessionOptions options;
    options.enable_keep_alive = false;
    return options;
  }
  explicit MuxPair(mux::SessionOptions options = Quiet()) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    plugin = mux::Session::Start(fds[0], mux::Role::kServer, &log, options);
    host = mux::Session::Start(fds[1], mux::Role::kClient, &log, options);
  }

  // A stream the host opens and the plug-in accepts: {host end, plugin end}.
  std::pair<std::unique_ptr<mux::Stream>, std::unique_ptr<mux::Stream>> Connect() {
    auto opened = host->Open();
    EXPECT_OK(opened);
    auto accepted = plugin->Accept();
    EXPECT_OK(accepted);
    return {std::move(*opened), std::move(*accepted)};
  }

  Logger log{2};
  std::unique_ptr<mux::Session> plugin;
  std::unique_ptr<mux::Session> host;
};

// The host's end of a call stream, driven by hand: requests and responses one
// record at a time, so tests see the order and the exact headers.
class RawCaller {
 public:
  explicit RawCaller(Conn* stream) : encoder_(stream), decoder_(stream) {}

  template <typename ArgT>
  Status Send(const std::string& service_method, uint64_t seq, const ArgT& arg) {
    Request header;
    header.ServiceMethod = service_method;
    header.Seq = seq;
    Status s = encoder_.Encode(header);
    return s.ok() ? encoder_.Encode(arg) : s;
  }

  // The next response header; its body must be read with Body or SkipBody.
  Response Header() {
    Response header;
    Status s = decoder_.Decode(&header);
    EXPECT_OK(s);
    return header;
  }
  template <typename ReplyT>
  ReplyT Body() {
    ReplyT reply{};
    Status s = decoder_.Decode(&reply);
    EXPECT_OK(s);
    return reply;
  }
  template <typename T>
  Status Next(T* value) {
    return decoder_.Decode(value);
  }

 private:
  Encoder encoder_;
  Decoder decoder_;
};

// A gate that threads wait at until it opens. Thread-safe.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace mireval::rpc::testing

#endif  // MIREVAL_TESTS_PROTOCOL_RPC_RPC_TEST_UTIL_H_
