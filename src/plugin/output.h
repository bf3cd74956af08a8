#ifndef MIREVAL_PLUGIN_OUTPUT_H_
#define MIREVAL_PLUGIN_OUTPUT_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/conn.h"
#include "common/log.h"
#include "common/thread_annotations.h"
#include "plugin/line_buffer.h"

namespace mireval::plugin {

// Copies everything read from one pipe (the redirected standard output or
// standard error) to the matching stream of a connection, until the pipe
// ends. All connections share the pipe, so the bytes go to the newest
// connection whose stream still takes them: a stream that fails a write is
// dropped (the failure logged) and the same bytes go to the next newest.
// Bytes read while no stream is attached are dropped.
//
// A relay with a buffer limit never lets a stalled stream hold up the pipe's
// writers: it keeps reading the pipe while a stream write waits, holds at
// most that many bytes for the streams, and drops (and counts) the lines
// beyond them; it lets only whole lines through, each once its line feed
// arrived (or the pipe ended). Without a limit the pipe is read only as fast as the streams
// take it.
//
// Thread-safe: Attach may be called from any thread while the copy runs.
class OutputRelay {
 public:
  // `pipe_fd` is borrowed; `name` ("stdout", "stderr") names the pipe in log
  // lines; `log` must outlive the relay; `buffer_limit` 0 means none.
  OutputRelay(int pipe_fd, std::string name, Logger* log = &ProcessLog(), size_t buffer_limit = 0);

  OutputRelay(const OutputRelay&) = delete;
  OutputRelay& operator=(const OutputRelay&) = delete;

  // Makes `stream` the first to receive the pipe's bytes.
  void Attach(std::shared_ptr<Conn> stream);
  // Stops sending to `stream` (its connection ended), so the relay keeps no
  // stream of a finished connection alive. Unknown streams are ignored.
  void Detach(const std::shared_ptr<Conn>& stream);
  // Streams currently attached.
  size_t attached();

  // Copies until the pipe ends or fails and every buffered byte is
  // delivered; run on a thread of its own (a limited relay starts a second
  // one for the streams' writes).
  void Run();

  // Copies one chunk to the newest stream that takes it.
  void Deliver(const uint8_t* data, size_t size);

 private:
  std::shared_ptr<Conn> Newest();
  // Reads the pipe until it ends, handing each chunk to `take`.
  void ReadPipe(const std::function<void(const uint8_t*, size_t)>& take);
  void RunBuffered();
  // Delivers what the buffer holds until the pipe has ended and it is empty.
  void DeliverBuffered();

  const int pipe_fd_;
  const std::string name_;
  Logger* const log_;
  const size_t buffer_limit_;

  Mutex mu_;
  std::vector<std::shared_ptr<Conn>> streams_ GUARDED_BY(mu_);  // newest last

  Mutex buffer_mu_;
  CondVar buffer_changed_;
  LineBuffer buffer_ GUARDED_BY(buffer_mu_);
  bool pipe_ended_ GUARDED_BY(buffer_mu_) = false;
};

}  // namespace mireval::plugin

#endif  // MIREVAL_PLUGIN_OUTPUT_H_
