#ifndef MIREVAL_PLUGIN_SOCKET_H_
#define MIREVAL_PLUGIN_SOCKET_H_

#include <cstdint>
#include <functional>
#include <string>

#include "common/status.h"

namespace mireval::plugin {

// The directory of the listening socket: `tmpdir` (the TMPDIR variable), or
// "/tmp" when it is unset (null) or empty.
std::string SocketDirectory(const char* tmpdir);

// Reserves a fresh name "DIR/pluginNNNNNNNNN" (nine decimal digits from
// `random`) by creating the file exclusively with owner read and write only,
// trying new digits while the name exists, at most 10000 times. The reserved
// file is left in place, closed.
Result<std::string> ReserveSocketPath(const std::string& dir,
                                      const std::function<uint32_t()>& random);

// Deletes the reservation at `path`, binds a Unix-domain stream socket there,
// makes the socket file owner-only (mode 0600) and listens. Returns the
// listening descriptor (close-on-exec). On failure nothing this call made
// remains: the reservation is gone, and the socket file is removed only when
// this call bound it (after a failed bind the name may be another's). REQUIRES: no other thread
// runs yet (the file mode mask is changed for the moment of binding).
Result<int> ListenUnix(const std::string& path);

}  // namespace mireval::plugin

#endif  // MIREVAL_PLUGIN_SOCKET_H_
