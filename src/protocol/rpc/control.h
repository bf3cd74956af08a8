#ifndef MIREVAL_PROTOCOL_RPC_CONTROL_H_
#define MIREVAL_PROTOCOL_RPC_CONTROL_H_

#include "common/status.h"
#include "common/thread_annotations.h"
#include "protocol/rpc/registry.h"

namespace mireval::rpc {

// A signal that fires at most once. Thread-safe.
class DoneSignal {
 public:
  // Fires the signal; later calls change nothing.
  void Fire();
  // Blocks until the signal has fired.
  void Wait();
  bool fired();

 private:
  Mutex mu_;
  CondVar cv_;
  bool fired_ GUARDED_BY(mu_) = false;
};

// Registers "Control.Quit" (argument: a boolean, ignored; reply: an empty
// record; always succeeds), which fires `done` once. `done` is borrowed and
// must outlive every call served from `registry`.
Status RegisterControl(ServiceRegistry* registry, DoneSignal* done);

}  // namespace mireval::rpc

#endif  // MIREVAL_PROTOCOL_RPC_CONTROL_H_
