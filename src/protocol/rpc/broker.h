#ifndef MIREVAL_PROTOCOL_RPC_BROKER_H_
#define MIREVAL_PROTOCOL_RPC_BROKER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "common/status.h"
#include "common/thread_annotations.h"
#include "common/thread_group.h"
#include "protocol/mux/session.h"

namespace mireval::rpc {

struct BrokerOptions {
  // How long Accept waits for the peer's stream under its id.
  std::chrono::milliseconds accept_timeout = std::chrono::seconds(5);
  // How long an incoming stream that nobody accepts is kept before it is closed.
  std::chrono::milliseconds unclaimed_timeout = std::chrono::seconds(5);
  // How long the accept loop waits for a new stream to announce its id; a
  // stream silent that long is closed and the loop goes on.
  std::chrono::milliseconds id_timeout = std::chrono::seconds(5);
};

// Pairs streams of one multiplexed connection with small numeric ids, so one
// side can ask the other to connect under an id. The side that dials writes
// the id (4 bytes, little-endian) first; the side that accepts writes it back
// as the acknowledgement; then the dialer calls and the acceptor serves.
//
// Thread-safe: one lock over the table of pending ids; the id counter is
// atomic. Every incoming brokered stream gets a thread of its own, which
// reads its id and then watches it until it is taken; the thread is released
// as soon as it ends, and the destructor waits for those still running.
class Broker {
 public:
  // `session` is borrowed and must outlive the broker.
  explicit Broker(mux::Session* session, BrokerOptions options = {});
  // REQUIRES: AcceptLoop has returned and no Accept or Dial is in progress.
  // Closes every stream that was never taken.
  ~Broker();

  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // 1, 2, 3, ...: never the same id twice on one broker.
  uint32_t NextId();

  // Waits for the peer's stream announced under `id` (it may have arrived
  // already) and acknowledges it. Fails with "timeout waiting for accept"
  // when none comes in time, or once the connection has ended.
  Result<std::unique_ptr<mux::Stream>> Accept(uint32_t id);

  // Opens a stream, announces `id` on it and checks the peer's
  // acknowledgement ("bad ack: %d (expected %d)").
  Result<std::unique_ptr<mux::Stream>> Dial(uint32_t id);

  // Takes every stream the peer opens and hands it to the pending entry of the
  // id it announces, until the connection ends; a stream that announces no id
  // within options.id_timeout is closed. The ids are read concurrently, each
  // on its stream's thread, so the loop never waits for one. Run once per
  // connection.
  void AcceptLoop();

  // Closes the whole multiplexed connection.
  Status Close();

 private:
  // Read and written only with Broker::mu_ held, which `changed` is waited on
  // with (a lock the analysis cannot name from inside the entry).
  struct Pending {
    std::unique_ptr<mux::Stream> slot;  // at most one stream waiting to be taken
    bool taken = false;
    CondVar changed;
  };

  std::shared_ptr<Pending> FindOrCreate(uint32_t id) REQUIRES(mu_);
  // Removes `entry` if it is still the one under `id`.
  void Remove(uint32_t id, const std::shared_ptr<Pending>& entry) REQUIRES(mu_);
  // An incoming stream's thread: reads its id (at most options_.id_timeout),
  // puts it under that id and watches it until it is taken.
  void Receive(std::unique_ptr<mux::Stream> stream);
  void Watch(uint32_t id, std::shared_ptr<Pending> entry);
  void Stop();

  mux::Session* const session_;
  const BrokerOptions options_;
  std::atomic<uint32_t> last_id_{0};

  Mutex mu_;
  std::map<uint32_t, std::shared_ptr<Pending>> pending_ GUARDED_BY(mu_);
  bool stopped_ GUARDED_BY(mu_) = false;
  ThreadGroup watchers_;
};

}  // namespace mireval::rpc

#endif  // MIREVAL_PROTOCOL_RPC_BROKER_H_
