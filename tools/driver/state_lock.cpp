/*
 * Makes commands on one state exclude each other through an flock on a neighbouring file. Take
 * opens that file, tries the lock once without blocking, and either reports the process id found
 * there or writes its own. The lock lasts as long as the returned object.
 */
#include "driver/state_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mireval::driver {

namespace {

// The holder's process id as its file names it, or "unknown".
std::string HolderOf(int fd) {
  char text[32] = {};
  ssize_t n = pread(fd, text, sizeof text - 1, 0);
  std::string pid(text, n > 0 ? static_cast<size_t>(n) : 0);
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  return pid.empty() ? "unknown" : pid;
}

}  // namespace

// A separate file is locked because saving replaces the state file by rename, which would leave a
// lock on the old file.
std::string LockPath(const std::string& state_path) { return state_path + ".lock"; }

Result<std::unique_ptr<StateLock>> StateLock::Take(const std::string& state_path) {
  struct stat st;
  if (stat(state_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Status::Error("the state " + state_path +
                         " is a folder; give the path of a file with -state");
  }
  const std::string path = LockPath(state_path);
  // Opened without O_TRUNC, since the content may still name another holder.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return Status::Error("cannot lock the state " + state_path + ": " + path + ": " +
                         std::strerror(errno) + "; nothing was changed");
  }
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    std::string message = error == EWOULDBLOCK
                              ? "the state " + state_path +
                                    " is in use by another command (process " + HolderOf(fd) +
                                    ", named in " + path +
                                    "); nothing was changed. Run one command at a time on a state"
                              : "cannot lock the state " + state_path + ": " + std::strerror(error);
    close(fd);
    return Status::Error(message);
  }
  // Naming the holder is a courtesy to the next command; a file that cannot
  // take the few bytes does not weaken the lock.
  const std::string pid = std::to_string(getpid()) + "\n";
  // Emptied first: "99\n" written over "12345\n" would leave "99\n45\n".
  if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, pid.data(), pid.size(), 0);
  return std::unique_ptr<StateLock>(new StateLock(fd));
}

// The file is not unlinked; otherwise one process could lock the removed file while another locks
// a new one.
StateLock::~StateLock() { close(fd_); }

}  // namespace mireval::driver
