#include <cstring>

#include "decompress.h"

Compression compressionOf(const unsigned char* head, size_t n) {
  // gzip: 1f 8b, then the method, 8 (deflate), the only one defined.
  if (n >= 3 && head[0] == 0x1f && head[1] == 0x8b && head[2] == 8) return Compression::Gzip;
  static const unsigned char xz[6] = {0xfd, '7', 'z', 'X', 'Z', 0};
  if (n >= sizeof xz && memcmp(head, xz, sizeof xz) == 0) return Compression::Xz;
  // bzip2: "BZh", the block size '1' to '9', then the mark of the first
  // block or, for an empty stream, of its end: ten bytes that text does not
  // begin with by chance.
  static const unsigned char block[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  static const unsigned char end[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
  if (n >= 10 && memcmp(head, "BZh", 3) == 0 && head[3] >= '1' && head[3] <= '9' &&
      (memcmp(head + 4, block, 6) == 0 || memcmp(head + 4, end, 6) == 0))
    return Compression::Bzip2;
  return Compression::None;
}

const char* compressionName(Compression c) {
  switch (c) {
    case Compression::Gzip:
      return "gzip";
    case Compression::Xz:
      return "xz";
    case Compression::Bzip2:
      return "bzip2";
    case Compression::None:
      break;
  }
  return "";
}
