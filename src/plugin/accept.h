#ifndef MIREVAL_PLUGIN_ACCEPT_H_
#define MIREVAL_PLUGIN_ACCEPT_H_

#include <chrono>
#include <functional>

#include "common/log.h"

namespace mireval::plugin {

// How the accept loop reaches the system; tests replace both.
struct AcceptSeams {
  // Accepts one connection on `listener`: its descriptor, or -1 with errno set.
  std::function<int(int listener)> accept;
  // Waits `pause` before the next try.
  std::function<void(std::chrono::milliseconds pause)> sleep;
};

// The real accept4 (close-on-exec) and sleep.
AcceptSeams SystemAcceptSeams();

// True for the failures of accept that pass once descriptors or memory are
// free again: EMFILE, ENFILE, ENOBUFS, ENOMEM.
bool IsTransientAcceptError(int error);

// Accepts connections on `listener` and hands each descriptor to `serve`
// (which owns it from then on) until accepting fails for good; that failure
// is logged to `log` as "[ERR] plugin: plugin server: REASON". A transient
// failure is retried after a pause that starts at 5 ms and doubles up to one
// second while the failures last; each run of them is logged once, as
// "[WARN] plugin: plugin server: REASON; retrying".
void AcceptConnections(int listener, const std::function<void(int fd)>& serve, Logger* log,
                       const AcceptSeams& seams = SystemAcceptSeams());

}  // namespace mireval::plugin

#endif  // MIREVAL_PLUGIN_ACCEPT_H_
