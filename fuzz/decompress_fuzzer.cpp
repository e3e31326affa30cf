// decompress/ on arbitrary bytes in each of its formats: a decoder never
// reads or writes out of bounds, never hands out more than its limit,
// counts what it handed out, and once it has failed fails again with the
// same reason. The first byte picks the format; the rest is the file.
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "decompress/decompress.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const Compression kinds[] = {Compression::Gzip, Compression::Xz, Compression::Bzip2};
  const Compression c = kinds[data[0] % 3];
  static const int fd = memfd_create("compressed", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1) ||
      lseek(fd, 0, SEEK_SET) != 0)
    return 0;
  constexpr int64_t kLimit = 1 << 20;
  std::string why;
  auto d = openDecompressor(c, fd, static_cast<int64_t>(size - 1), kLimit, &why);
  FUZZ_CHECK(d != nullptr);
  std::vector<unsigned char> buf(4093);
  int64_t total = 0;
  for (;;) {
    const ssize_t n = d->read(buf.data(), buf.size(), &why);
    if (n < 0) {
      std::string again;
      FUZZ_CHECK(d->read(buf.data(), buf.size(), &again) == -1 && again == why && !why.empty());
      break;
    }
    if (n == 0) break;
    FUZZ_CHECK(static_cast<size_t>(n) <= buf.size());
    total += n;
    FUZZ_CHECK(total <= kLimit && d->produced() == total);
  }
  return 0;
}
