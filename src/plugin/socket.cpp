/*
 * Picks a path for a Unix-domain socket and turns it into a listening descriptor.
 * ReserveSocketPath holds a name by leaving an empty file under it; ListenUnix deletes that file
 * first, because bind refuses a path that exists, and puts the socket in its place. Failures carry
 * the step, the path and the system's error text.
 */
#include "plugin/socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mireval::plugin {
namespace {

constexpr int kReserveAttempts = 10000;

Status SystemError(const std::string& what, const std::string& path, int error) {
  return Status::Error(what + " " + path + ": " + std::strerror(error));
}

}  // namespace

std::string SocketDirectory(const char* tmpdir) {
  if (tmpdir == nullptr || *tmpdir == '\0') return "/tmp";
  return tmpdir;
}

Result<std::string> ReserveSocketPath(const std::string& dir,
                                      const std::function<uint32_t()>& random) {
  std::string path;
  for (int attempt = 0; attempt < kReserveAttempts; ++attempt) {
    char name[32];
    // The remainder has at most nine digits and is padded to nine: 4000000042 gives
    // "plugin000000042".
    std::snprintf(name, sizeof name, "plugin%09u", static_cast<unsigned>(random() % 1000000000u));
    path = dir + "/" + name;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return SystemError("open", path, errno);
  }
  return SystemError("open", path, EEXIST);
}

Result<int> ListenUnix(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return SystemError("remove", path, errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An equal length is refused too, since the copy below includes the terminating null byte.
  if (path.size() >= sizeof address.sun_path) {
    return SystemError("listen unix", path, ENAMETOOLONG);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SystemError("listen unix", path, errno);
  // The socket file is born owner-only (the mask), and chmod states it
  // whatever the mask did. The launch code calls this before any thread starts.
  const char* step = nullptr;
  mode_t mask = ::umask(0177);
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Saved at once, because a later call may overwrite errno before the failure is reported.
  int bind_error = errno;
  ::umask(mask);
  if (bound != 0) {
    errno = bind_error;
    step = "bind";
  } else if (::chmod(path.c_str(), 0600) != 0) {
    step = "chmod";
  } else if (::listen(fd, SOMAXCONN) != 0) {
    step = "listen";
  }
  if (step != nullptr) {
    int error = errno;
    ::close(fd);
    // After a failed bind the path is not this call's to delete; after a failed chmod or listen it
    // is the socket bound above.
    if (std::strcmp(step, "bind") != 0) ::unlink(path.c_str());
    return SystemError(std::string("listen unix ") + step, path, error);
  }
  return fd;
}

}  // namespace mireval::plugin
