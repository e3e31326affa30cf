#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "ops.h"

namespace {
int lockFd = -1;  // held open for the life of the process; the kernel drops the lock with it
}

// Takes an advisory lock on the directory that holds the database files,
// without waiting: exclusive for a process that may write them, shared for
// one that only reads. No file is created for it. Returns false with errno
// EWOULDBLOCK when another process holds a conflicting lock.
bool lockDirectory(const char* dir, bool exclusive) {
  if (lockFd >= 0) close(lockFd);
  lockFd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lockFd < 0) return false;
  while (flock(lockFd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    close(lockFd);
    lockFd = -1;
    errno = err;
    return false;
  }
  return true;
}

void unlockDirectory() {
  if (lockFd >= 0) close(lockFd);
  lockFd = -1;
}
