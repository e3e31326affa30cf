/*
 * Picks the decoder for a format: each case passes its arguments on to that format's factory, and
 * None ends in null with a reason. The caller owns the decoder returned.
 */
#include "decoders.h"
#include "decompress.h"

std::unique_ptr<Decompressor> openDecompressor(Compression c, int fd, int64_t inputBytes, int64_t limit,
                                               std::string* why) {
  switch (c) {
    case Compression::Gzip:
      return makeGzipDecompressor(fd, inputBytes, limit, why);
    case Compression::Xz:
      return makeXzDecompressor(fd, inputBytes, limit, why);
    case Compression::Bzip2:
      return makeBzip2Decompressor(fd, inputBytes, limit, why);
    case Compression::None:
      break;
  }
  *why = "not compressed";
  return nullptr;
}
