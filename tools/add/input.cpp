/*
 * Judges the start of a file as text or not, and supplies what a copy then reads. For compressed
 * data open keeps the decoder and the first piece of text drawn from it, and the source made by
 * rules hands out that piece before it goes on with the decoder; so open comes before rules, and
 * the Input must outlive them. peekCompression and sameContent need no Input and work on a
 * descriptor alone.
 */
#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

constexpr size_t kFirstPiece = 64 * 1024;

// Up to n bytes at offset `at` (fewer at the end): their count, or -1.
ssize_t preadSome(int fd, unsigned char* buf, size_t n, off_t at) {
  // A read broken off by a signal is simply repeated: the offset is explicit, so nothing is lost
  // or read twice.
  for (;;) {
    const ssize_t got = pread(fd, buf, n, at);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

bool peekCompression(int fd, const struct stat& st, Compression* c) {
  unsigned char head[kCompressionMarkBytes];
  const ssize_t got = preadSome(fd, head, std::min<size_t>(sizeof head, static_cast<size_t>(st.st_size)), 0);
  if (got < 0) return false;
  *c = compressionOf(head, static_cast<size_t>(got));
  return true;
}

bool sameContent(int fd, const struct stat& st, Compression c, int64_t bytes, const Hash128& hash) {
  ContentHash h;
  std::vector<unsigned char> buf(1 << 20);
  int64_t got = 0;
  bool ok = true;
  if (c == Compression::None) {
    // A different size settles the answer without reading.
    ok = st.st_size == bytes;
    while (ok && got < bytes) {
      const ssize_t n = preadSome(fd, buf.data(), static_cast<size_t>(std::min<int64_t>(bytes - got, buf.size())), got);
      // 0 means that the file became shorter after st was taken, so it counts as different.
      if (n <= 0) {
        ok = false;
        break;
      }
      h.update(buf.data(), static_cast<size_t>(n));
      got += n;
    }
  } else {
    std::string why;
    auto d = openDecompressor(c, fd, st.st_size, bytes + 1, &why);  // a text longer than the one recorded differs
    ok = d != nullptr;
    for (ssize_t n; ok && (n = d->read(buf.data(), buf.size(), &why)) != 0;) {
      if (n < 0) {
        ok = false;
        break;
      }
      h.update(buf.data(), static_cast<size_t>(n));
      got += n;
    }
    // Only this branch rewinds: pread in the other one leaves the position where it was.
    lseek(fd, 0, SEEK_SET);
  }
  return ok && got == bytes && h.finish() == hash;
}

Verdict Input::open(int fd, const struct stat& st, std::string* why) {
  std::vector<unsigned char> head(std::min<size_t>(kFirstPiece, static_cast<size_t>(st.st_size)));
  const ssize_t got = preadSome(fd, head.data(), head.size(), 0);
  if (got < 0) {
    *why = std::string("cannot read it: ") + strerror(errno);
    return Verdict::Failed;
  }
  // Cut to what was read, or the zeros the vector was filled with would be judged as NUL bytes of
  // the file.
  head.resize(static_cast<size_t>(got));
  compression_ = compressionOf(head.data(), head.size());
  if (compression_ == Compression::None)
    return holdsBinaryByte(head.data(), head.size(), 0, why) ? Verdict::NotText : Verdict::Text;
  decoder_ = openDecompressor(compression_, fd, st.st_size, kMostDecompressedBytes, why);
  if (!decoder_) return Verdict::Failed;
  first_.resize(kFirstPiece);
  size_t have = 0;
  while (have < first_.size()) {  // a decoder may hand out less than asked
    const ssize_t n = decoder_->read(first_.data() + have, first_.size() - have, why);
    if (n < 0) return Verdict::Failed;
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  first_.resize(have);
  if (holdsBinaryByte(first_.data(), first_.size(), 0, why)) {
    *why = std::string(compressionName(compression_)) + "-compressed, and its text is " + *why;
    return Verdict::NotText;
  }
  return Verdict::Text;
}

CopyRules Input::rules(const struct stat& st) {
  CopyRules r;
  r.nameRequired = true;
  r.refuseBinary = true;
  r.returnFailedCut = true;
  if (!decoder_) {
    r.maxBytes = st.st_size;
    return r;
  }
  r.source = [this](unsigned char* buf, size_t n, std::string* why) -> ssize_t {
    if (firstGiven_ < first_.size()) {
      // With 10 bytes of the piece left and n 4096, k is 10: the caller gets a short count, and
      // the decoder is first asked on the next call.
      const size_t k = std::min(n, first_.size() - firstGiven_);
      memcpy(buf, first_.data() + firstGiven_, k);
      firstGiven_ += k;
      return static_cast<ssize_t>(k);
    }
    return decoder_->read(buf, n, why);
  };
  return r;
}
