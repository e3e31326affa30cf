// The input of one file to insert, judged before anything is written: its
// first piece read ahead (plain text, or the text of a compressed file),
// then the copy's rules, which read the rest.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "catalogue/contentHash.h"
#include "decompress/decompress.h"
#include "ops.h"

// The most text taken from one compressed file: a small file that would
// decompress to more (a "bomb") is refused before it fills the disk.
inline constexpr int64_t kMostDecompressedBytes = int64_t{256} << 20;

enum class Verdict { Text, NotText, Failed };

class Input {
 public:
  // Reads the first piece of the file open on fd (status st, position 0)
  // and judges it: Text, or NotText / Failed with the reason in *why (a
  // read error, damaged compressed data). What is compressed is known by
  // its first bytes, not by its name.
  Verdict open(int fd, const struct stat& st, std::string* why);
  Compression compression() const { return compression_; }
  // The copy's rules for the rest: no more than the file's size when it
  // was opened, or, compressed, its text through the decoder (the piece
  // read ahead first).
  CopyRules rules(const struct stat& st);

 private:
  Compression compression_ = Compression::None;
  std::unique_ptr<Decompressor> decoder_;
  std::vector<unsigned char> first_;  // the decoder's first piece, handed out first
  size_t firstGiven_ = 0;
};

// Reads the first bytes of a file open on fd without moving its position:
// whether it is compressed and how. False, errno set, when the read fails.
bool peekCompression(int fd, const struct stat& st, Compression* c);

// Whether the file open on fd (status st, compressed as c) holds, as a
// copy would store them, `bytes` bytes whose content hash is `hash`: its
// bytes up to its size, or its whole text. Reads the file (no further than
// one byte past `bytes` of text) and puts its position back at 0; a file
// that cannot be read or decompressed is taken as different.
bool sameContent(int fd, const struct stat& st, Compression c, int64_t bytes, const Hash128& hash);
