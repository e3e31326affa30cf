// decompress/: each format read back as it was made, streams one after
// another, padding, and every kind of damage reported, never read past;
// the limit on the text; the marks that tell the formats apart.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "decompress/decompress.h"
#include "gzipOf.h"

namespace {

std::string xzOf(const std::string& text) {
  std::string out(lzma_stream_buffer_bound(text.size()), '\0');
  size_t pos = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(text.data()),
                                    text.size(), reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()),
            LZMA_OK);
  out.resize(pos);
  return out;
}

std::string bzip2Of(const std::string& text) {
  std::string out(text.size() + text.size() / 100 + 700, '\0');
  unsigned len = static_cast<unsigned>(out.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(text.data()),
                                     static_cast<unsigned>(text.size()), 9, 0, 0),
            BZ_OK);
  out.resize(len);
  return out;
}

// All the text of `data` read through the decoder of c in pieces of
// `piece` bytes, or "ERROR: reason".
std::string readBack(Compression c, const std::string& data, int64_t limit = int64_t{1} << 30, size_t piece = 7000) {
  const int fd = memfd_create("compressed", 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  lseek(fd, 0, SEEK_SET);
  std::string why, text;
  auto d = openDecompressor(c, fd, static_cast<int64_t>(data.size()), limit, &why);
  if (!d) {
    close(fd);
    return "ERROR: " + why;
  }
  std::vector<unsigned char> buf(piece);
  for (;;) {
    const ssize_t n = d->read(buf.data(), buf.size(), &why);
    if (n < 0) {
      close(fd);
      // A failed read fails again, with the same reason.
      std::string again;
      EXPECT_EQ(d->read(buf.data(), buf.size(), &again), -1);
      EXPECT_EQ(again, why);
      return "ERROR: " + why;
    }
    if (n == 0) break;
    text.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
  }
  EXPECT_EQ(d->produced(), static_cast<int64_t>(text.size()));
  close(fd);
  return text;
}

std::string sampleText(size_t bytes, unsigned seed) {
  std::string s;
  unsigned x = seed;
  while (s.size() < bytes) {
    x = x * 1103515245 + 12345;
    s += "word" + std::to_string((x >> 8) % 5000) + ((x >> 20) % 9 == 0 ? ".\n" : " ");
  }
  s.resize(bytes);
  return s;
}

struct Format {
  Compression c;
  std::string (*make)(const std::string&);
  std::string damaged;  // how its reasons for damage begin
};
const Format kFormats[] = {
    {Compression::Gzip, gzipOf, "damaged gzip data"},
    {Compression::Xz, xzOf, "damaged xz data"},
    {Compression::Bzip2, bzip2Of, "damaged bzip2 data"},
};

TEST(Decompress, EachFormatReadsBackAndReportsDamage) {
  const std::string a = sampleText(300000, 1), b = sampleText(5000, 2);
  for (const Format& f : kFormats) {
    SCOPED_TRACE(compressionName(f.c));
    const std::string one = f.make(a), two = f.make(b);
    EXPECT_EQ(compressionOf(reinterpret_cast<const unsigned char*>(one.data()), one.size()), f.c);
    EXPECT_EQ(readBack(f.c, one), a);
    EXPECT_EQ(readBack(f.c, one, 1 << 30, 1), a);  // one byte at a time
    EXPECT_EQ(readBack(f.c, f.make("")), "");
    EXPECT_EQ(readBack(f.c, one + two), a + b);                          // streams one after another
    EXPECT_EQ(readBack(f.c, one + std::string(4096, '\0')), a);          // padding after the last
    EXPECT_EQ(readBack(f.c, one, static_cast<int64_t>(a.size())), a);    // up to the limit
    EXPECT_EQ(readBack(f.c, one, static_cast<int64_t>(a.size()) - 1),
              "ERROR: its decompressed text is longer than " + std::to_string(a.size() - 1) +
                  " bytes, the most taken from a compressed file");
    struct Damage {
      const char* what;
      std::string data;
    } damages[] = {
        {"cut short", one.substr(0, one.size() / 2)},
        {"its last byte gone", one.substr(0, one.size() - 1)},
        {"a byte changed in the middle", one.substr(0, one.size() / 2) +
                                             static_cast<char>(one[one.size() / 2] ^ 0x55) +
                                             one.substr(one.size() / 2 + 1)},
        {"other bytes after it", one + "trailing words"},
    };
    for (const Damage& d : damages) {
      SCOPED_TRACE(d.what);
      const std::string got = readBack(f.c, d.data);
      EXPECT_TRUE(got.starts_with("ERROR: " + f.damaged)) << got.substr(0, 200);
    }
  }
}

TEST(Decompress, MarksTellTheFormatsApart) {
  auto of = [](const std::string& head) {
    return compressionOf(reinterpret_cast<const unsigned char*>(head.data()), head.size());
  };
  EXPECT_EQ(of("\x1f\x8b\x08"), Compression::Gzip);
  EXPECT_EQ(of("\x1f\x8b"), Compression::None);        // too short for the method
  EXPECT_EQ(of("\x1f\x8b\x07 rest"), Compression::None);  // no method but deflate is defined
  EXPECT_EQ(of(std::string("\xfd" "7zXZ\0", 6)), Compression::Xz);
  EXPECT_EQ(of(std::string("\xfd" "7zXZ", 5)), Compression::None);
  EXPECT_EQ(of(bzip2Of("x").substr(0, 10)), Compression::Bzip2);
  EXPECT_EQ(of(bzip2Of("").substr(0, 10)), Compression::Bzip2);  // an empty stream: its end mark
  EXPECT_EQ(of("BZh9 is how the text begins"), Compression::None);
  EXPECT_EQ(of(""), Compression::None);
  EXPECT_EQ(of("plain text"), Compression::None);
}

}  // namespace
