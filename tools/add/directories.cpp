/*
 * Turns path names into files and reaches their directories by descriptor, one step at a time.
 * resolve settles a path once; fd then keeps a chain of open descriptors from the root down, and
 * forReading opens one more below it, which the caller has to close. Both go through open, which
 * compares device and inode with those recorded on the first visit.
 */
#include "directories.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <unistd.h>

#include "catalogue/catalogue.h"

std::string shown(const std::string& name) {
  std::string s;
  char b[8];
  for (unsigned char c : name) {
    // A backslash is escaped as well, so that one in the result can only begin an escape; a
    // newline becomes \x0a, and bytes from 0x80 up pass unchanged.
    if (c >= 0x20 && c != 0x7f && c != '\\') {
      s += static_cast<char>(c);
    } else {
      snprintf(b, sizeof b, "\\x%02x", c);
      s += b;
    }
  }
  return s;
}

Arg resolve(const std::string& given) {
  Arg a;
  if (given.find('\0') != std::string::npos) {
    a.given = given;
    a.nul = true;
    return a;
  }
  // The name's directory is resolved already: unless its last part is a
  // link (or "." or ".."), the name is the file's path free of links.
  a.name = cataloguePath(given);
  struct stat st;
  if (lstat(a.name.c_str(), &st) != 0) {
    a.error = errno;
    return a;
  }
  // Without a slash rfind gives npos, and npos + 1 wraps to 0: the whole name is then the last
  // part.
  const std::string_view last = std::string_view(a.name).substr(a.name.rfind('/') + 1);
  if (!S_ISLNK(st.st_mode) && last != "." && last != "..") {
    a.real = a.name;
    return a;
  }
  std::unique_ptr<char, decltype(&free)> real(realpath(a.name.c_str(), nullptr), &free);
  if (real)
    a.real = real.get();
  else
    a.error = errno;
  return a;
}

int Directories::open(int d, int at, int flags, bool nameIt, std::string* why) {
  Dir& dir = dirs_[d];
  const int fd = openat(at, dir.name.c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    // Saved first, because close may change errno.
    const int err = errno;
    if (fd >= 0) close(fd);
    // With O_NOFOLLOW a link there fails as not being a directory (or as a loop).
    if ((err == ENOTDIR || err == ELOOP) && fstatat(at, dir.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      *why = "the directory " + pathOf(d) + " was replaced by " +
             (S_ISLNK(st.st_mode) ? "a symbolic link" : "something else") + " since it was found";
    else
      *why = nameIt ? pathOf(d) + ": " + strerror(err) : strerror(err);
    return -1;
  }
  if (dir.known && (st.st_dev != dir.dev || st.st_ino != dir.ino)) {
    close(fd);
    *why = "the directory " + pathOf(d) + " was replaced by another one since it was found";
    return -1;
  }
  dir.dev = st.st_dev;
  dir.ino = st.st_ino;
  dir.known = true;
  return fd;
}

int Directories::fd(int d, std::string* why) {
  std::vector<int> chain;
  for (int x = d; x >= 0; x = dirs_[x].parent) chain.push_back(x);
  std::reverse(chain.begin(), chain.end());
  size_t k = 0;
  while (k < open_.size() && k < chain.size() && open_[k].first == chain[k]) k++;
  // Going from /a/b to /a/c, k is 2: the descriptors of / and /a stay, and only that of b is
  // closed.
  closeFrom(k);
  for (; k < chain.size(); k++) {
    const int fd = open(chain[k], k == 0 ? AT_FDCWD : open_[k - 1].second, O_PATH, chain[k] != d, why);
    // The steps already opened stay in open_, a valid start for the next call.
    if (fd < 0) return -1;
    open_.emplace_back(chain[k], fd);
  }
  return open_.back().second;
}

int Directories::forReading(int d, std::string* why) {
  const int parent = dirs_[d].parent;
  const int at = parent < 0 ? AT_FDCWD : fd(parent, why);
  // Compared with -1 and not with < 0, since AT_FDCWD is itself negative.
  return at == -1 ? -1 : open(d, at, O_RDONLY, false, why);
}

