// decompress/: the text of a compressed file, read in pieces. It knows the
// three formats by the marks their data begins with (gzip, xz, bzip2), not
// by a file's name, and decodes them through zlib, liblzma and libbz2. It
// is library code: every failure (damaged data, a read error, more text
// than the caller allows) is returned with its reason, and nothing is
// printed. It may include the C++ library and the three libraries' headers
// only; wordindex-add (tools/) and the tests are above it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

enum class Compression { None, Gzip, Xz, Bzip2 };

// Bytes of a file's beginning that compressionOf needs to tell the formats.
inline constexpr size_t kCompressionMarkBytes = 10;

// The format whose mark the first n bytes of a file begin with, or None
// (also when n is too short for a mark).
Compression compressionOf(const unsigned char* head, size_t n);
// "gzip", "xz", "bzip2" ("" for None).
const char* compressionName(Compression c);

// The decompressed bytes of one compressed file, from the descriptor's
// current position on. Every stream of the format found one after another
// is read (as the usual tools read concatenated files); zero bytes after
// the last one are padding. Anything else after it is damage.
class Decompressor {
 public:
  virtual ~Decompressor() = default;
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  // Up to n decompressed bytes into `out` (n > 0): their count, 0 at the
  // end of the data, or -1 with the reason in *why: the data is damaged or
  // cut short, the file cannot be read, or the text would pass the limit.
  // After -1 every call returns -1 again.
  ssize_t read(unsigned char* out, size_t n, std::string* why);
  // Decompressed bytes handed out so far.
  int64_t produced() const { return produced_; }

 protected:
  Decompressor(int fd, int64_t inputBytes, int64_t limit) : fd_(fd), inputLeft_(inputBytes), limit_(limit) {}
  // The format's decoder: up to n bytes into out, as read() returns them.
  virtual ssize_t decode(unsigned char* out, size_t n, std::string* why) = 0;
  // When the input buffer is empty and the file has more, reads the next
  // piece of it: false with the reason when the read fails.
  bool fillInput(std::string* why);
  // Passes over zero bytes of padding in the input: true when the data
  // holds nothing else to its end (*why empty), false when a byte other
  // than zero follows (the caller looks at it) or a read failed (*why set).
  bool onlyPaddingLeft(std::string* why);
  // The input not yet handed to the decoder.
  const unsigned char* in_ = nullptr;
  size_t inLen_ = 0;
  bool inputEnd() const { return inputLeft_ == 0; }

 private:
  int fd_;
  int64_t inputLeft_;  // bytes of the file not read yet
  int64_t limit_;
  int64_t produced_ = 0;
  std::string failed_;  // why the last read failed, or ""
  unsigned char buffer_[64 * 1024];
};

// A decoder of format c (not None) for the file open on fd, reading no
// more than inputBytes bytes of it (its size when it was opened) and
// handing out no more than `limit` bytes of text. Null with the reason
// when the library cannot start one (memory).
std::unique_ptr<Decompressor> openDecompressor(Compression c, int fd, int64_t inputBytes, int64_t limit,
                                               std::string* why);
