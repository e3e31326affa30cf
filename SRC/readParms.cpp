#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ops.h"

namespace {

bool isWhite(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// The two numbers may follow any amount of white space, so a run of white
// space is kept as one blank (the numbers read the same) and only the text
// kept counts against the bound. The file is opened without blocking, so a
// FIFO in its place is refused at once instead of waited on, and it is read
// no further than the size it had when it was opened, so neither a device
// nor a file that grows meanwhile is read without end. A read error ends
// the text where it happened, as the end of the file would.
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
  text->clear();
  unsigned char buf[4096];
  for (int64_t left = st.st_size; left > 0 && text->size() < kParmsBytes;) {
    ssize_t n = read(fd, buf, static_cast<size_t>(std::min<int64_t>(left, sizeof buf)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left -= n;
    for (ssize_t i = 0; i < n && text->size() < kParmsBytes; i++) {
      if (!isWhite(buf[i]))
        text->push_back(static_cast<char>(buf[i]));
      else if (text->empty() || text->back() != ' ')
        text->push_back(' ');
    }
  }
  close(fd);
  return true;
}
