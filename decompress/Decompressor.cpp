#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "decompress.h"

ssize_t Decompressor::read(unsigned char* out, size_t n, std::string* why) {
  if (!failed_.empty()) {
    *why = failed_;
    return -1;
  }
  // One byte more than the limit leaves room is asked for, so that text
  // that passes it shows as such, not as its end.
  const int64_t room = limit_ - produced_ + 1;
  ssize_t got = decode(out, static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), room)), why);
  if (got > 0 && produced_ + got > limit_) {
    *why = "its decompressed text is longer than " + std::to_string(limit_) +
           " bytes, the most taken from a compressed file";
    got = -1;
  }
  if (got < 0) {
    failed_ = *why;
    return -1;
  }
  produced_ += got;
  return got;
}

bool Decompressor::fillInput(std::string* why) {
  if (inLen_ > 0 || inputLeft_ == 0) return true;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_, static_cast<size_t>(std::min<int64_t>(inputLeft_, sizeof buffer_)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::string("cannot read it: ") + strerror(errno);
      return false;
    }
    // A file cut short since it was opened ends where it ends now: the
    // decoder then finds its data cut short.
    inputLeft_ = n == 0 ? 0 : inputLeft_ - n;
    in_ = buffer_;
    inLen_ = static_cast<size_t>(n);
    return true;
  }
}

bool Decompressor::onlyPaddingLeft(std::string* why) {
  why->clear();
  for (;;) {
    while (inLen_ > 0 && *in_ == 0) {
      in_++;
      inLen_--;
    }
    if (inLen_ > 0) return false;
    if (inputEnd()) return true;
    if (!fillInput(why)) return false;
  }
}
