// A buffered byte stream on one open file, with the operations the system
// needs: absolute positioning, sequential byte reads with one byte of push
// back, sequential writes, and positional whole-block reads and writes. The
// stream is the only writer of its file, so it keeps the file's size itself
// instead of asking the kernel for it.
//
// A stream made by open maps its file into memory as well: positional reads
// and writes inside the file then copy to or from the kernel's pages of the
// file directly, without a system call, and are in the file as soon as they
// return, as a write would be. Writes that extend the file go through the
// kernel's write, so the file never has bytes past those written.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>

class Stream {
 public:
  enum class Mode { ReadWrite, CreateNew, ReadOnly };

  // Opens `path`. ReadWrite opens an existing file without creating it;
  // CreateNew creates a file that must not exist yet (never truncates);
  // ReadOnly opens for reading. A symbolic link is never followed (ELOOP).
  // On failure returns null with errno set.
  static std::unique_ptr<Stream> open(const char* path, Mode mode);
  // Takes over an already open descriptor; `st`, when given, is its fstat
  // (taken by the caller already).
  static std::unique_ptr<Stream> adopt(int fd, const char* name, bool writable, const struct stat* st = nullptr);
  // Takes over the descriptor of a file the caller opened with flags of its
  // own (a database file opened once for several uses), mapped as open maps
  // it.
  static std::unique_ptr<Stream> adoptMapped(int fd, const char* name, bool writable);

  Stream(int fd, std::string name, bool writable, const struct stat* st = nullptr);  // use open or adopt
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  bool writable() const { return writable_; }
  // Whether `st` describes this stream's file (the same device and inode:
  // an open file keeps its inode, so this asks the kernel nothing).
  bool isFile(const struct stat& st) const;
  int64_t size() const;

  // Positional access; these leave the sequential position alone.
  // readAt returns the number of bytes read (short at the end of the file).
  size_t readAt(int64_t off, void* buf, size_t n);
  bool readAllAt(int64_t off, void* buf, size_t n) { return readAt(off, buf, n) == n; }
  void writeAt(int64_t off, const void* buf, size_t n);
  // writeAt for a file the program can do without (the catalogue): a
  // failure returns false with errno set, the file cut back to its size
  // before the call, and the process goes on.
  bool tryWriteAt(int64_t off, const void* buf, size_t n);
  // The file's bytes [off, off + n) where they are mapped, to be read in
  // place (a read of the file, as readAt is); null when they are not mapped.
  const unsigned char* bytesAt(int64_t off, size_t n) {
    flush();
    return mapped(off, n) ? map_ + off : nullptr;
  }
  // After reading bytes in place: a file that another program shortened
  // meanwhile is reported and the process ends, as after readAt.
  void checkInPlace() { shortenedUnderUs(); }
  bool readI64At(int64_t off, int64_t* value);
  void writeI64At(int64_t off, int64_t value);
  // Reading in place: the file's bytes [off, off + n) where they lie in the
  // mapping, or null when they are not all there (then use readAt). Any
  // number of threads may read through it at once. Bytes of a file another
  // program shortens meanwhile read as zeros, and shortened() then says so:
  // a reader asks it once done, before it trusts what it read.
  const unsigned char* view(int64_t off, size_t n) const { return mapped(off, n) ? map_ + off : nullptr; }
  // True, with the report in *message, when another program shortened the
  // file under the mapping.
  bool shortened(std::string* message) const;
  // A stream that only reads: the whole pages of the mapping inside the
  // file's bytes [off, off + n) leave the process's resident memory. They
  // stay mapped, and a later read faults them in again from the file, so a
  // reader that passes once through a large part of a file keeps only what
  // it has not yet given back. Any thread may call it.
  void release(int64_t off, size_t n) const;

  // Sequential access.
  void seek(int64_t off) { pos_ = off; }
  void seekEnd() { pos_ = size(); }
  int64_t tell() const { return pos_; }
  int getc() {  // next byte, or -1 at the end of the file
    if (pos_ >= rstart_ && pos_ < rstart_ + static_cast<int64_t>(rlen_)) return rbuf_[pos_++ - rstart_];
    return refill();
  }
  void ungetc() { if (pos_ > 0) pos_--; }  // push back the byte just read
  size_t read(void* buf, size_t n);
  // The bytes from the sequential position on that the buffer holds (it is
  // refilled when it holds none): their count, 0 at the end of the file, and
  // in *bytes where they are. advance(n) moves past n of them.
  size_t buffered(const unsigned char** bytes);
  void advance(size_t n) { pos_ += static_cast<int64_t>(n); }
  void write(const void* buf, size_t n);
  void flush();  // hands buffered bytes to the kernel
  // Cuts the file to `size` bytes (at most its size), buffered bytes past it
  // dropped; a failure is a write error.
  void truncate(int64_t size);
  // The same, but a failure is returned (false, errno set) with the file
  // left as it is, for a caller that reports it and goes on (the catalogue,
  // a roll-back that says what it leaves).
  bool tryTruncate(int64_t size);
  // Hands buffered bytes to the kernel and waits until the file's bytes are
  // on the disk (fdatasync); false, errno set, when that fails.
  bool sync();
  // From now on a failed write first cuts the file back to `size` (-1: off),
  // so that the half-written bytes of an append do not stay behind.
  void restoreOnWriteError(int64_t size) { restoreSize_ = size; }

  // Whether a write to any stream has failed in this process (the program
  // then ends: a die hook may ask why).
  static bool writeHasFailed();

  // Test hook: the process ends abruptly (status 99) right after the n-th
  // write to any stream from now on; 0 turns it off.
  static void crashAfterWrites(long n);
  // Counts one more write for crashAfterWrites: a step that writes no
  // stream (a write to a derived index's own file, a rename) where a crash
  // is to be tried too.
  static void countCrashPoint();

  // Address space set aside for the mapping of a stream that writes; a file
  // may grow into it. Bytes past it are read and written with system calls.
  // A stream that only reads maps the file's size at its opening.
  static constexpr uint64_t kMapBytes = uint64_t{1} << 38;

 private:
  int refill();  // getc past the buffered bytes
  void rawWrite(int64_t off, const void* buf, size_t n);
  // The kernel's write of all n bytes at off: false, with errno and the
  // reason for a message, when it fails part-way.
  bool pwriteAll(int64_t off, const void* buf, size_t n, const char** reason);
  [[noreturn]] void writeFailed(const char* reason);  // after cutting the file back, if asked to
  void dropReadBuffer() { rlen_ = 0; }
  void mapFile();
  bool mapped(int64_t off, size_t n) const {
    uint64_t end = static_cast<uint64_t>(off) + n;
    return map_ && off >= 0 && end <= static_cast<uint64_t>(size_) && end <= mapBytes_;
  }

  static constexpr size_t kBufSize = 64 * 1024;
  // After an access to the mapping: a file that another program shortened
  // meanwhile (SIGBUS, caught) is reported as damaged, and the process ends.
  // It follows every read of a page in place, so the test is inline.
  void shortenedUnderUs() {
    if (shortenedMark_ && *shortenedMark_) reportShortened();
  }
  [[noreturn]] void reportShortened();
  int slot_ = -1;  // the mapping's slot in the SIGBUS handler's table
  const volatile sig_atomic_t* shortenedMark_ = nullptr;  // that slot's mark, while mapped
  int fd_;
  std::string name_;
  bool writable_;
  int64_t size_ = 0;  // size of the file as written so far
  uint64_t dev_ = 0, ino_ = 0;  // the file's identity
  bool known_ = false;          // dev_ and ino_ were read
  int64_t pos_ = 0;
  std::unique_ptr<unsigned char[]> rbuf_;  // file bytes [rstart_, rstart_ + rlen_)
  int64_t rstart_ = 0;
  size_t rlen_ = 0;
  std::unique_ptr<unsigned char[]> wbuf_;  // bytes to be written at wstart_
  int64_t wstart_ = 0;
  size_t wlen_ = 0;
  unsigned char* map_ = nullptr;  // the file's bytes [0, size_), or null
  uint64_t mapBytes_ = 0;         // the address space mapped
  int64_t restoreSize_ = -1;
};
