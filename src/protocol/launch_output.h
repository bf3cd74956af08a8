#ifndef MIREVAL_PROTOCOL_LAUNCH_OUTPUT_H_
#define MIREVAL_PROTOCOL_LAUNCH_OUTPUT_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/conn.h"
#include "common/log.h"

namespace mireval::protocol {

// Copies everything read from one pipe (the redirected standard output or
// standard error) to the matching stream of a connection, until the pipe
// ends. All connections share the pipe, so the bytes go to the newest
// connection whose stream still takes them: a stream that fails a write is
// dropped (the failure logged) and the same bytes go to the next newest.
// Bytes read while no stream is attached are dropped.
//
// Thread-safe: Attach may be called from any thread while the copy runs.
class OutputRelay {
 public:
  // `pipe_fd` is borrowed; `name` ("stdout", "stderr") names the pipe in log
  // lines; `log` must outlive the relay.
  OutputRelay(int pipe_fd, std::string name, Logger* log = &ProcessLog());

  OutputRelay(const OutputRelay&) = delete;
  OutputRelay& operator=(const OutputRelay&) = delete;

  // Makes `stream` the first to receive the pipe's bytes.
  void Attach(std::shared_ptr<Conn> stream);
  // Stops sending to `stream` (its connection ended), so the relay keeps no
  // stream of a finished connection alive. Unknown streams are ignored.
  void Detach(const std::shared_ptr<Conn>& stream);
  // Streams currently attached.
  size_t attached();

  // Copies until the pipe ends or fails; run on a thread of its own.
  void Run();

  // Copies one chunk to the newest stream that takes it.
  void Deliver(const uint8_t* data, size_t size);

 private:
  std::shared_ptr<Conn> Newest();

  const int pipe_fd_;
  const std::string name_;
  Logger* const log_;

  std::mutex mu_;
  std::vector<std::shared_ptr<Conn>> streams_;  // guarded by mu_; newest last
};

}  // namespace mireval::protocol

#endif  // MIREVAL_PROTOCOL_LAUNCH_OUTPUT_H_
