#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform.h"

namespace {

const char* toolName = "";

// Results that did not reach standard output (a full disk, /dev/full) are
// an I/O error: the status becomes 2, whatever it was.
void checkOutput() {
  errno = 0;
  if (fflush(stdout) == 0 && !ferror(stdout)) return;
  const int err = errno;
  fprintf(stderr, "%s: cannot write standard output: %s\n", toolName,
          err ? strerror(err) : "an earlier write failed");
  _exit(2);
}

}  // namespace

void checkOutputAtExit(const char* tool) {
  toolName = tool;
  atexit(checkOutput);
}
