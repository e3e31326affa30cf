#include <fcntl.h>
#include <unistd.h>

#include "platform.h"

// A rename or a new file is on the disk once its directory is.
bool syncDirectory(const char* dir) {
  int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return false;
  const bool ok = fsync(d) == 0;
  close(d);
  return ok;
}
