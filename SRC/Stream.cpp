#include "Stream.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "littleEndian.h"
#include "die.h"

namespace {
long writesLeft = 0;  // crash-injection countdown; 0 is off
bool writeFailedHere = false;

void countWrite() {
  if (writesLeft > 0 && --writesLeft == 0) _exit(99);
}
}  // namespace

void Stream::crashAfterWrites(long n) { writesLeft = n; }

void Stream::countCrashPoint() { countWrite(); }

bool Stream::writeHasFailed() { return writeFailedHere; }

// A mapped file that another program shortens has no bytes behind the part of
// the mapping past its new end: touching them raises SIGBUS. The handler puts
// zero pages there instead and marks the mapping, so that the access returns;
// the stream then reports the file as damaged (shortenedUnderUs).
namespace {

struct MappingSlot {
  unsigned char* begin = nullptr;  // null: a free slot
  size_t length = 0;               // of the address space mapped
  volatile sig_atomic_t shortened = 0;
};
MappingSlot mappingSlots[16];
uintptr_t pageMask = 0;

void onBusError(int sig, siginfo_t* info, void*) {
  auto* at = static_cast<unsigned char*>(info->si_addr);
  for (MappingSlot& m : mappingSlots) {
    if (!m.begin || at < m.begin || at >= m.begin + m.length) continue;
    auto* from = reinterpret_cast<unsigned char*>(reinterpret_cast<uintptr_t>(at) & ~pageMask);
    if (mmap(from, static_cast<size_t>(m.begin + m.length - from), PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0) == MAP_FAILED)
      break;
    m.shortened = 1;
    return;
  }
  signal(sig, SIG_DFL);  // not a mapped file: the fault happens again and ends the process as before
}

int claimMappingSlot(unsigned char* begin, size_t length) {
  static bool installed = false;
  if (!installed) {
    pageMask = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)) - 1;
    struct sigaction sa {};
    sa.sa_sigaction = onBusError;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, nullptr);
    installed = true;
  }
  for (int i = 0; i < 16; i++) {
    if (mappingSlots[i].begin) continue;
    mappingSlots[i].shortened = 0;
    mappingSlots[i].length = length;
    mappingSlots[i].begin = begin;
    return i;
  }
  return -1;
}

}  // namespace

bool Stream::shortened(std::string* message) const {
  if (slot_ < 0 || !mappingSlots[slot_].shortened) return false;
  struct stat st;
  long long now = fstat(fd_, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  *message = name_ + " was shortened by another program while in use (" + std::to_string(now) + " bytes, " +
             std::to_string(size_) + " expected): the file is damaged";
  return true;
}

void Stream::release(int64_t off, size_t n) const {
  if (writable_ || !mapped(off, n) || n == 0) return;
  const uintptr_t page = pageMask + 1;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(map_ + off) + pageMask) & ~pageMask;
  const uintptr_t to = reinterpret_cast<uintptr_t>(map_ + off + n) & ~pageMask;
  if (to >= from + page) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

void Stream::reportShortened() {
  std::string message;
  shortened(&message);
  mappingSlots[slot_].begin = nullptr;
  shortenedMark_ = nullptr;
  munmap(map_, mapBytes_);
  map_ = nullptr;
  say("%s\n", message.c_str());
  die(-1);
}

Stream::Stream(int fd, std::string name, bool writable, const struct stat* known)
    : fd_(fd), name_(std::move(name)), writable_(writable) {
  struct stat own;
  const struct stat* st = known ? known : fstat(fd_, &own) == 0 ? &own : nullptr;
  if (!st) return;
  size_ = st->st_size;
  dev_ = st->st_dev;
  ino_ = st->st_ino;
  known_ = true;
}

bool Stream::isFile(const struct stat& st) const {
  return known_ && static_cast<uint64_t>(st.st_dev) == dev_ && static_cast<uint64_t>(st.st_ino) == ino_;
}

std::unique_ptr<Stream> Stream::open(const char* path, Mode mode) {
  int flags = O_CLOEXEC | O_NOFOLLOW;  // a database file is never reached through a symbolic link
  switch (mode) {
    case Mode::ReadWrite: flags |= O_RDWR; break;
    case Mode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    case Mode::ReadOnly: flags |= O_RDONLY; break;
  }
  int fd = ::open(path, flags, 0666);
  if (fd < 0) return nullptr;
  return adoptMapped(fd, path, mode != Mode::ReadOnly);
}

std::unique_ptr<Stream> Stream::adoptMapped(int fd, const char* name, bool writable) {
  auto s = adopt(fd, name, writable);
  s->mapFile();
  return s;
}

// Maps a regular file shared, so that the process and the file see the same
// bytes. Without a mapping (not a regular file, no address space) every
// access is a system call, as before.
void Stream::mapFile() {
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
  // A stream that writes may grow its file into address space set aside;
  // one that only reads maps the file as it is (the kernel then keeps the
  // mapping's page tables small, and threads that fault on it in parallel
  // wait less on each other).
  const size_t length = writable_ ? kMapBytes : static_cast<size_t>(std::min<uint64_t>(st.st_size, kMapBytes));
  if (length == 0) return;
  void* m = mmap(nullptr, length, PROT_READ | (writable_ ? PROT_WRITE : 0), MAP_SHARED | MAP_NORESERVE, fd_, 0);
  if (m == MAP_FAILED) return;
  slot_ = claimMappingSlot(static_cast<unsigned char*>(m), length);
  if (slot_ < 0) {  // too many mapped files to watch: this one goes by system calls
    munmap(m, length);
    return;
  }
  mapBytes_ = length;
  map_ = static_cast<unsigned char*>(m);
  shortenedMark_ = &mappingSlots[slot_].shortened;
}

std::unique_ptr<Stream> Stream::adopt(int fd, const char* name, bool writable, const struct stat* st) {
  return std::make_unique<Stream>(fd, name, writable, st);
}

Stream::~Stream() {
  flush();
  if (map_) {
    munmap(map_, mapBytes_);
    mappingSlots[slot_].begin = nullptr;
  }
  ::close(fd_);
}

int64_t Stream::size() const {
  int64_t end = wstart_ + static_cast<int64_t>(wlen_);
  return wlen_ > 0 && end > size_ ? end : size_;
}

bool Stream::pwriteAll(int64_t off, const void* buf, size_t n, const char** reason) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = off < 0 ? (errno = EINVAL, -1) : ::pwrite(fd_, p, n, off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      *reason = w < 0 ? strerror(errno) : "no space written";
      return false;
    }
    p += w;
    off += w;
    n -= static_cast<size_t>(w);
    if (off > size_) size_ = off;
  }
  return true;
}

void Stream::rawWrite(int64_t off, const void* buf, size_t n) {
  const char* reason;
  if (!pwriteAll(off, buf, n, &reason)) writeFailed(reason);
  countWrite();
}

void Stream::writeFailed(const char* reason) {
  writeFailedHere = true;
  wlen_ = 0;
  int cutError = 0;
  if (restoreSize_ >= 0 && restoreSize_ < size_) {
    if (ftruncate(fd_, restoreSize_) == 0)
      size_ = restoreSize_;
    else
      cutError = errno;
  }
  say("write error on %s: %s\n", name_.c_str(), reason);
  if (cutError != 0) {  // the half-written bytes stay: said beside the error
    fflush(messageStream());
    fprintf(stderr, "%s could not be cut back to %lld bytes after the failed write (%s): its last %lld bytes are "
                    "half written\n",
            name_.c_str(), static_cast<long long>(restoreSize_), strerror(cutError),
            static_cast<long long>(size_ - restoreSize_));
  }
  die(-1);
}

void Stream::truncate(int64_t size) {
  if (!tryTruncate(size)) writeFailed(strerror(errno));
}

bool Stream::tryTruncate(int64_t size) {
  if (wlen_ > 0 && wstart_ < size) flush();
  wlen_ = 0;
  dropReadBuffer();
  if (size >= size_) return true;
  if (ftruncate(fd_, size) != 0) return false;
  size_ = size;
  return true;
}

bool Stream::sync() {
  flush();
  return fdatasync(fd_) == 0;
}

void Stream::flush() {
  if (wlen_ == 0) return;
  size_t n = wlen_;
  wlen_ = 0;
  rawWrite(wstart_, wbuf_.get(), n);
}

size_t Stream::readAt(int64_t off, void* buf, size_t n) {
  flush();
  if (off < 0) return 0;
  if (map_ && off >= size_) return 0;  // past what this stream's file holds: nothing to ask the kernel
  if (map_) {
    size_t avail = std::min(n, static_cast<size_t>(size_ - off));
    if (mapped(off, avail)) {
      memcpy(buf, map_ + off, avail);
      shortenedUnderUs();
      return avail;
    }
  }
  size_t got = 0;
  char* p = static_cast<char*>(buf);
  while (got < n) {
    ssize_t r = ::pread(fd_, p + got, n - got, off + static_cast<int64_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

void Stream::writeAt(int64_t off, const void* buf, size_t n) {
  flush();
  dropReadBuffer();
  if (writable_ && mapped(off, n)) {  // inside the file: no system call
    memcpy(map_ + off, buf, n);
    shortenedUnderUs();
    countWrite();
    return;
  }
  rawWrite(off, buf, n);
}

bool Stream::tryWriteAt(int64_t off, const void* buf, size_t n) {
  flush();
  dropReadBuffer();
  if (writable_ && mapped(off, n)) {
    memcpy(map_ + off, buf, n);
    shortenedUnderUs();
    countWrite();
    return true;
  }
  const int64_t before = size_;
  const char* reason;
  if (!pwriteAll(off, buf, n, &reason)) {
    const int err = errno;
    if (size_ > before && ftruncate(fd_, before) == 0) size_ = before;
    errno = err;
    return false;
  }
  countWrite();
  return true;
}

bool Stream::readI64At(int64_t off, int64_t* value) {
  unsigned char b[8];
  if (!readAllAt(off, b, 8)) return false;
  *value = getI64(b);
  return true;
}

void Stream::writeI64At(int64_t off, int64_t value) {
  unsigned char b[8];
  putI64(b, value);
  writeAt(off, b, 8);
}

int Stream::refill() {
  flush();
  if (!rbuf_) rbuf_ = std::make_unique_for_overwrite<unsigned char[]>(kBufSize);
  rlen_ = 0;
  if (pos_ < 0) return -1;
  rstart_ = pos_;
  rlen_ = readAt(pos_, rbuf_.get(), kBufSize);
  if (rlen_ == 0) return -1;
  return rbuf_[pos_++ - rstart_];
}

size_t Stream::buffered(const unsigned char** bytes) {
  if (!(pos_ >= rstart_ && pos_ < rstart_ + static_cast<int64_t>(rlen_))) {
    if (refill() < 0) return 0;
    pos_--;  // refill hands out the first byte; it stays in the buffer
  }
  *bytes = rbuf_.get() + (pos_ - rstart_);
  return static_cast<size_t>(rstart_ + static_cast<int64_t>(rlen_) - pos_);
}

size_t Stream::read(void* buf, size_t n) {
  unsigned char* p = static_cast<unsigned char*>(buf);
  size_t got = 0;
  while (got < n) {
    int64_t avail = rstart_ + static_cast<int64_t>(rlen_) - pos_;
    if (pos_ >= rstart_ && avail > 0) {
      size_t take = std::min(static_cast<size_t>(avail), n - got);
      memcpy(p + got, rbuf_.get() + (pos_ - rstart_), take);
      got += take;
      pos_ += static_cast<int64_t>(take);
      continue;
    }
    if (n - got >= kBufSize) {  // large reads go straight to the caller
      size_t r = readAt(pos_, p + got, n - got);
      got += r;
      pos_ += static_cast<int64_t>(r);
      break;
    }
    int c = getc();  // refills the buffer
    if (c < 0) break;
    p[got++] = static_cast<unsigned char>(c);
  }
  return got;
}

void Stream::write(const void* buf, size_t n) {
  dropReadBuffer();
  if (wlen_ > 0 && pos_ != wstart_ + static_cast<int64_t>(wlen_)) flush();
  if (!wbuf_) wbuf_ = std::make_unique_for_overwrite<unsigned char[]>(kBufSize);
  const unsigned char* p = static_cast<const unsigned char*>(buf);
  while (n > 0) {
    if (wlen_ == 0) wstart_ = pos_;
    size_t take = std::min(n, kBufSize - wlen_);
    memcpy(wbuf_.get() + wlen_, p, take);
    wlen_ += take;
    pos_ += static_cast<int64_t>(take);
    p += take;
    n -= take;
    if (wlen_ == kBufSize) flush();
  }
}
