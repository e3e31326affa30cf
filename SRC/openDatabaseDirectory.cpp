/*
 * Enters the directory, then locks it and next its database files. The result is -1 when the
 * caller may go on, or 2 after a message on standard error.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "ops.h"
#include "tool.h"

int openDatabaseDirectory(const char* tool, const char* dir, bool exclusive, std::string* where) {
  if (chdir(dir) != 0) {
    fprintf(stderr, "%s: cannot enter %s: %s\n", tool, dir, strerror(errno));
    return 2;
  }
  char cwd[4096];
  *where = getcwd(cwd, sizeof cwd) ? cwd : dir;
  // Locks "." because chdir has already happened: a relative dir would now be looked up inside
  // itself.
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
