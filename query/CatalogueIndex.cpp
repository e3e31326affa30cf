/*
 * Maps NAMESFILE read-only and walks its records once, in open, checking them and noting the
 * finished ones. Two parallel arrays result: a document's offset and the byte position of its
 * record. find turns a document into an index of these arrays, and pathView, bytes and words take
 * that index and read the field straight from the mapping. So open must have succeeded before the
 * others are of use.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue.h"
#include "littleEndian.h"
#include "query.h"

namespace {

std::string at(int64_t off, const std::string& what) {
  return "NAMESFILE byte " + std::to_string(off) + ": " + what;
}

}  // namespace

CatalogueIndex::~CatalogueIndex() {
  if (bytes_) munmap(const_cast<unsigned char*>(bytes_), size_);
}

bool CatalogueIndex::open(std::string* error) {
  int fd = ::open(NAMESFILE, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing catalogue is no error: the call succeeds with no records and without setting
    // present_.
    if (errno == ENOENT) return true;
    *error = std::string("cannot open ") + NAMESFILE + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = std::string(NAMESFILE) + " is not a regular file";
    close(fd);
    return false;
  }
  present_ = true;
  size_ = static_cast<size_t>(st.st_size);
  // mmap refuses a length of 0, so an empty file is left unmapped and fails the header check
  // below.
  if (size_ > 0) {
    void* m = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
      *error = std::string("cannot read ") + NAMESFILE + ": " + strerror(errno);
      close(fd);
      return false;
    }
    bytes_ = static_cast<const unsigned char*>(m);
  }
  // The mapping outlives the descriptor. The failures after this point leave it to the destructor.
  close(fd);

  const unsigned char* b = bytes_;
  const int64_t size = static_cast<int64_t>(size_);
  if (size < NAMES_HEADER_BYTES) {
    *error = "NAMESFILE is damaged: " + std::to_string(size) + " bytes, shorter than its header of " +
             std::to_string(NAMES_HEADER_BYTES);
    return false;
  }
  if (memcmp(b, NAMES_MAGIC, sizeof NAMES_MAGIC) != 0) {
    *error = "NAMESFILE is damaged: it does not begin with the catalogue's mark \"NAMESFL1\"";
    return false;
  }
  pageSize_ = getI32(b + 8);
  // The factor is stored as the bits of a double in little-endian order: read as an integer, then
  // copied bit for bit.
  uint64_t gf = static_cast<uint64_t>(getI64(b + 12));
  memcpy(&growthFactor_, &gf, sizeof growthFactor_);
  start_ = getI64(b + 20);
  // Written as !(x >= 1.5) so that a NaN, which compares false with everything, is refused too.
  if (pageSize_ < 1 || !(growthFactor_ >= 1.5) || !std::isfinite(growthFactor_) || start_ < 0) {
    *error = "NAMESFILE is damaged: its header records page size " + std::to_string(pageSize_) +
             ", growth factor " + std::to_string(growthFactor_) + " and start " + std::to_string(start_);
    return false;
  }

  // Records as the layout in def.h gives them; a record cut short at the
  // end is an insertion stopped while appending it.
  int64_t pos = NAMES_HEADER_BYTES;
  TEXTPTR previous = -1;
  while (pos < size) {
    // Only the last record may be unfinished: any byte after it, even of a record cut short, is an
    // error.
    if (pending_ >= 0) {
      *error = at(pos, "a record follows one whose insertion did not finish");
      return false;
    }
    const unsigned char* p = b + pos;
    // This must precede the reads of the fields, which could otherwise run past the end of the
    // mapping.
    if (size - pos < NAMES_RECORD_FIXED_BYTES) break;
    const TEXTPTR offset = getI64(p), replaces = getI64(p + 8);
    const int64_t nsec = getI64(p + 24), pathLen = getI32(p + 32), bytes = getI64(p + 36), words = getI64(p + 44);
    if (pathLen < 1 || pathLen > MAX_NAME_BYTES) {
      *error = at(pos, "the record's path length " + std::to_string(pathLen) + " is not 1 to " +
                           std::to_string(MAX_NAME_BYTES));
      return false;
    }
    if (size - pos - NAMES_RECORD_FIXED_BYTES < pathLen) break;
    auto doc = [offset] { return "the record of document " + std::to_string(offset); };  // for a message
    // Offsets strictly ascend, which find needs for its binary search.
    if (offset < start_ || offset <= previous) {
      *error = at(pos, doc() + " is not after " +
                           (previous < 0 ? "the catalogue's start " + std::to_string(start_)
                                         : "the record before it, of document " + std::to_string(previous)));
      return false;
    }
    // In replaces and words -1 is a mark: nothing is replaced, or the insertion did not finish.
    if (bytes < 0 || nsec < 0 || nsec >= 1000000000 || replaces < -1 || replaces >= offset || words < -1) {
      *error = at(pos, doc() + " holds impossible values (length " + std::to_string(bytes) + ", replaces " +
                           std::to_string(replaces) + ", words " + std::to_string(words) + ")");
      return false;
    }
    const unsigned char* path = p + NAMES_RECORD_FIXED_BYTES;
    if (path[0] != '/' || memchr(path, '\0', static_cast<size_t>(pathLen))) {
      *error = at(pos, doc() + ": its path is not an absolute path");
      return false;
    }
    previous = offset;
    // An unfinished document enters neither array, so find does not know it, and the document it
    // was to replace is not listed as replaced.
    if (words < 0) {
      pending_ = offset;
    } else {
      offsets_.push_back(offset);
      at_.push_back(pos);
      if (replaces >= 0) replaced_.push_back(replaces);
      totalWords_ += words;
    }
    pos += NAMES_RECORD_FIXED_BYTES + pathLen;
  }
  // Records ascend by their own offset, not by the one they replace: 300 may replace 200 and then
  // 400 replace 100.
  std::sort(replaced_.begin(), replaced_.end());
  return true;
}

// The index of the record of document d, or -1. With offsets 10, 50, 90, find(50) is 1; find(60)
// lands on 90, which differs, and gives -1.
ptrdiff_t CatalogueIndex::find(TEXTPTR d) const {
  auto it = std::lower_bound(offsets_.begin(), offsets_.end(), d);
  return it != offsets_.end() && *it == d ? it - offsets_.begin() : -1;
}

// The view points into the mapping: it has no terminating zero and must not outlive this object.
// The index is not checked.
std::string_view CatalogueIndex::pathView(size_t record) const {
  const unsigned char* p = bytes_ + at_[record];
  return {reinterpret_cast<const char*>(p + NAMES_RECORD_FIXED_BYTES), static_cast<size_t>(getI32(p + 32))};
}

int64_t CatalogueIndex::bytes(size_t record) const { return getI64(bytes_ + at_[record] + 36); }

int64_t CatalogueIndex::words(size_t record) const { return getI64(bytes_ + at_[record] + 44); }
