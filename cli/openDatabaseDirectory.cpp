/*
 * Enters a database directory and takes its locks on behalf of a tool, printing the reason for a
 * failure on standard error. It returns -1 when the caller can go on and 2 after a failure. The
 * process stays in the new directory even when a lock is then refused.
 */
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "ops.h"
#include "cli.h"

int openDatabaseDirectory(const char* tool, const char* dir, bool exclusive, std::string* where,
                          double waitSeconds) {
  // This comes before the locking, which names the directory as "." and so depends on it.
  if (chdir(dir) != 0) {
    fprintf(stderr, "%s: cannot enter %s: %s\n", tool, dir, strerror(errno));
    return 2;
  }
  char cwd[4096];
  *where = getcwd(cwd, sizeof cwd) ? cwd : dir;
  if (waitSeconds > 0) {  // a lock held elsewhere is waited for, up to the time given
    // A steady clock keeps the deadline right when the system time is changed during the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
    const char* which = "";
    // Both outcomes return inside this branch, so the single attempts further down run only when
    // no wait was asked for.
    const int err = waitForLocks(exclusive, [&] { return std::chrono::steady_clock::now() < until; }, &which);
    if (err == 0) return -1;
    const bool directory = strcmp(which, "the directory") == 0;
    if (err == EWOULDBLOCK)
      fprintf(stderr, "%s: the database in %s is in use by another process (%s%swaited %g seconds)\n", tool,
              where->c_str(), directory ? "" : which, directory ? "" : " is locked; ", waitSeconds);
    else if (directory)
      fprintf(stderr, "%s: cannot lock %s: %s\n", tool, where->c_str(), strerror(err));
    else
      fprintf(stderr, "%s: %s\n", tool, lockProblem(err, which, *where).c_str());
    return 2;
  }
  if (!lockDirectory(".", exclusive)) {
    if (errno == EWOULDBLOCK)
      fprintf(stderr, "%s: the database in %s is in use by another process\n", tool, where->c_str());
    else
      fprintf(stderr, "%s: cannot lock %s: %s\n", tool, where->c_str(), strerror(errno));
    return 2;
  }
  const char* which = "";
  if (int err = lockDatabaseFiles(exclusive, &which)) {
    fprintf(stderr, "%s: %s\n", tool, lockProblem(err, which, *where).c_str());
    return 2;
  }
  return -1;
}
