#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ops.h"

// The two numbers may follow any amount of white space, up to the bound.
// The file is opened without blocking, so that a FIFO or a device in its
// place is refused at once instead of waited on or read without end; a
// regular file is read no further than the bound and the size it had when
// it was opened, also while another program makes it grow. A read error
// ends the text where it happened, as the end of the file would.
bool readParms(std::string* text, std::string* why) {
  int fd = open("parms", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = std::string("cannot open parms: ") + strerror(errno);
    return false;
  }
  struct stat st;
  const bool known = fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    const int err = known ? EINVAL : errno;
    *why = known ? "parms is not a regular file" : std::string("cannot read parms: ") + strerror(err);
    close(fd);
    errno = err;
    return false;
  }
  text->assign(static_cast<size_t>(std::min<int64_t>(st.st_size, kParmsBytes)), '\0');
  size_t got = 0;
  while (got < text->size()) {
    ssize_t n = read(fd, text->data() + got, text->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text->resize(got);
  close(fd);
  return true;
}
