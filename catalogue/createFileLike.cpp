/*
 * Makes a new file at `name`, removing what stood there, and gives it the owner, group and mode of
 * `replaces` where that is a regular file.
 */
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue.h"

std::unique_ptr<Stream> createFileLike(const char* name, const char* replaces) {
  if (unlink(name) != 0 && errno != ENOENT) return nullptr;
  auto s = Stream::open(name, Stream::Mode::CreateNew);
  struct stat old, now;
  if (!s || lstat(replaces, &old) != 0 || !S_ISREG(old.st_mode)) return s;
  if (fstat(s->fd(), &now) != 0) return nullptr;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && fchown(s->fd(), old.st_uid, old.st_gid) != 0) {
    int err = errno;
    s.reset();
    unlink(name);
    errno = err;
    return nullptr;
  }
  // After the fchown, which can clear the set-user-ID and set-group-ID bits.
  fchmod(s->fd(), old.st_mode & 07777);
  return s;
}
