#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform.h"

// Descriptors 0, 1 and 2 that are closed get /dev/null, before any other
// file is opened: a database file opened as descriptor 1 would otherwise
// receive everything printed.
void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got < 0) return;  // no /dev/null: go on as before
    if (got != fd) {      // cannot happen: the lower ones are open
      dup2(got, fd);
      close(got);
    }
  }
}
