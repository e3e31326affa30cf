// The locks of a database: on its directory, and on each of its files. The
// descriptors are held open for the life of the process (or until
// unlockDirectory); the kernel drops the locks with them.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform.h"

namespace {

int lockFd = -1;
bool lockExclusive = false;
int fileLockFds[4] = {-1, -1, -1, -1};

// While waitForLocks waits: asked at every tick whether to go on.
const std::function<bool()>* keepWaiting = nullptr;

bool flockNow(int fd, bool exclusive) {
  if (keepWaiting) {  // a blocking lock, woken by the tick to ask whether to go on
    while (flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) return false;
      if (!(*keepWaiting)()) {
        errno = EWOULDBLOCK;
        return false;
      }
    }
    return true;
  }
  while (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
    if (errno != EINTR) return false;
  return true;
}

void tick(int) {}

}  // namespace

const char* const DATABASE_FILES[4] = {"POSTINGSFILE", "B-TREE_FILE", "TEXTFILE", "NAMESFILE"};

// Takes an advisory lock on the directory that holds the database files,
// without waiting: exclusive for a process that may write them, shared for
// one that only reads. No file is created for it. Returns false with errno
// EWOULDBLOCK when another process holds a conflicting lock. A directory
// that may be entered but not read cannot be opened for a lock: then none is
// taken, and the locks on the files themselves keep other processes out.
// The lock already held the same way is kept as it is: dropped and taken
// again, it could go to another process in between.
bool lockDirectory(const char* dir, bool exclusive) {
  if (lockFd >= 0) {
    struct stat held, now;
    if (exclusive == lockExclusive && fstat(lockFd, &held) == 0 && stat(dir, &now) == 0 &&
        held.st_dev == now.st_dev && held.st_ino == now.st_ino)
      return true;
    close(lockFd);
  }
  lockFd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lockFd < 0) return errno == EACCES;
  if (!flockNow(lockFd, exclusive)) {
    int err = errno;
    close(lockFd);
    lockFd = -1;
    errno = err;
    return false;
  }
  lockExclusive = exclusive;
  return true;
}

// Locks each database file of the working directory that exists and is not
// locked yet, as the directory: the lock is on the file itself, so a second
// process that reaches it through a link from another directory is refused
// too. Returns 0, or with *which the file: ELOOP for a symbolic link (never
// followed: a database file must be a regular file of the directory),
// EWOULDBLOCK when another process holds it, or the errno of the failure.
// A file that cannot be opened at all is left to the code that opens it.
int lockDatabaseFiles(bool exclusive, const char** which) {
  for (int i = 0; i < 4; i++) {
    if (fileLockFds[i] >= 0) continue;
    const char* name = DATABASE_FILES[i];
    *which = name;
    struct stat st;
    if (lstat(name, &st) != 0) {
      if (errno == ENOENT) continue;
      return errno;
    }
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (!S_ISREG(st.st_mode)) continue;  // refused by whoever opens it
    int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = open(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT || errno == EACCES) continue;
      return errno;
    }
    if (!flockNow(fd, exclusive)) {
      int err = errno;
      close(fd);
      return err;
    }
    fileLockFds[i] = fd;
  }
  return 0;
}

std::string lockProblem(int err, const char* which, const std::string& where) {
  if (err == ELOOP) return std::string(which) + " is a symbolic link: database files must be regular files";
  if (err == EWOULDBLOCK)
    return "the database in " + where + " is in use by another process (" + which + " is locked)";
  return std::string("cannot lock ") + which + ": " + strerror(err);
}

void forgetFileLock(const char* name) {
  for (int i = 0; i < 4; i++)
    if (strcmp(DATABASE_FILES[i], name) == 0 && fileLockFds[i] >= 0) {
      close(fileLockFds[i]);
      fileLockFds[i] = -1;
    }
}

// The locks in the order every program takes them (the directory, then the
// files in the order of DATABASE_FILES), so that two waiting processes
// never hold one each of two locks the other waits for. A tick every 50 ms
// (SIGALRM, its handler installed without SA_RESTART for the wait) wakes
// the blocked flock to ask keepWaiting.
int waitForLocks(bool exclusive, const std::function<bool()>& goOn, const char** which) {
  struct sigaction sa {}, oldAction;
  sa.sa_handler = tick;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, &oldAction);
  const struct itimerval every{{0, 50000}, {0, 50000}};
  struct itimerval oldTimer;
  setitimer(ITIMER_REAL, &every, &oldTimer);
  keepWaiting = &goOn;
  *which = "the directory";
  int err = lockDirectory(".", exclusive) ? 0 : errno;
  if (err == 0) err = lockDatabaseFiles(exclusive, which);
  keepWaiting = nullptr;
  setitimer(ITIMER_REAL, &oldTimer, nullptr);
  sigaction(SIGALRM, &oldAction, nullptr);
  return err;
}

void unlockDirectory() {
  if (lockFd >= 0) close(lockFd);
  lockFd = -1;
  for (int& fd : fileLockFds) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}
