// Reading NAMESFILE: the header, then the records one by one, each field
// checked before it is used, so that a damaged file is reported and never
// followed past its end.
#include "catalogue.h"

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "littleEndian.h"

namespace {

std::string at(int64_t off, const std::string& what) {
  return "NAMESFILE byte " + std::to_string(off) + ": " + what;
}

bool readWhole(const std::string& path, std::vector<unsigned char>* bytes, bool* missing, std::string* error) {
  *missing = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      *missing = true;
      return true;
    }
    *error = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = path + " is not a regular file";
    close(fd);
    return false;
  }
  bytes->clear();
  unsigned char chunk[64 * 1024];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + path + ": " + strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    bytes->insert(bytes->end(), chunk, chunk + n);
  }
  close(fd);
  return true;
}

double getDouble(const unsigned char* p) {
  uint64_t bits = static_cast<uint64_t>(getI64(p));
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

// The header's fields, or false with the reason.
bool parseHeader(const std::vector<unsigned char>& b, Catalogue* c, std::string* error) {
  if (static_cast<int64_t>(b.size()) < NAMES_HEADER_BYTES) {
    *error = "NAMESFILE is damaged: " + std::to_string(b.size()) + " bytes, shorter than its header of " +
             std::to_string(NAMES_HEADER_BYTES);
    return false;
  }
  if (memcmp(b.data(), NAMES_MAGIC, sizeof NAMES_MAGIC) != 0) {
    *error = "NAMESFILE is damaged: it does not begin with the catalogue's mark \"NAMESFL1\"";
    return false;
  }
  c->pageSize = getI32(b.data() + 8);
  c->growthFactor = getDouble(b.data() + 12);
  c->start = getI64(b.data() + 20);
  if (c->pageSize < 1 || !(c->growthFactor >= 1.5) || !std::isfinite(c->growthFactor) || c->start < 0) {
    *error = "NAMESFILE is damaged: its header records page size " + std::to_string(c->pageSize) +
             ", growth factor " + std::to_string(c->growthFactor) + " and start " + std::to_string(c->start);
    return false;
  }
  return true;
}

// The shortest decimal that reads back as d.
std::string shortest(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

}  // namespace

bool readCatalogueIn(const std::string& dir, Catalogue* out, std::string* error) {
  *out = Catalogue{};
  std::vector<unsigned char> b;
  bool missing;
  if (!readWhole(dir + "/" + NAMESFILE, &b, &missing, error)) return false;
  if (missing) return true;
  out->present = true;
  if (!parseHeader(b, out, error)) return false;

  const int64_t size = static_cast<int64_t>(b.size());
  int64_t pos = NAMES_HEADER_BYTES;
  TEXTPTR previous = -1;
  out->committedBytes = pos;
  while (pos < size) {
    if (out->pending) {
      *error = at(pos, "a record follows one whose insertion did not finish");
      return false;
    }
    const unsigned char* p = b.data() + pos;
    if (size - pos < NAMES_RECORD_FIXED_BYTES) {
      out->cut = true;
      return true;
    }
    CatalogueRecord r;
    r.offset = getI64(p);
    r.replaces = getI64(p + 8);
    r.mtimeSec = getI64(p + 16);
    r.mtimeNsec = getI64(p + 24);
    const int64_t pathLen = getI32(p + 32);
    r.bytes = getI64(p + 36);
    r.words = getI64(p + 44);
    if (pathLen < 1 || pathLen > MAX_NAME_BYTES) {
      *error = at(pos, "the record's path length " + std::to_string(pathLen) + " is not 1 to " +
                           std::to_string(MAX_NAME_BYTES));
      return false;
    }
    if (size - pos - NAMES_RECORD_FIXED_BYTES < pathLen) {
      out->cut = true;
      return true;
    }
    r.path.assign(reinterpret_cast<const char*>(p + NAMES_RECORD_FIXED_BYTES), static_cast<size_t>(pathLen));
    const std::string doc = "the record of document " + std::to_string(r.offset);
    if (r.offset < out->start || r.offset <= previous) {
      *error = at(pos, doc + " is not after " +
                           (previous < 0 ? "the catalogue's start " + std::to_string(out->start)
                                         : "the record before it, of document " + std::to_string(previous)));
      return false;
    }
    if (r.bytes < 0 || r.mtimeNsec < 0 || r.mtimeNsec >= 1000000000 || r.replaces < -1 ||
        r.replaces >= r.offset || r.words < -1) {
      *error = at(pos, doc + " holds impossible values (length " + std::to_string(r.bytes) + ", replaces " +
                           std::to_string(r.replaces) + ", words " + std::to_string(r.words) + ")");
      return false;
    }
    if (r.path[0] != '/' || r.path.find('\0') != std::string::npos) {
      *error = at(pos, doc + ": its path is not an absolute path");
      return false;
    }
    previous = r.offset;
    pos += NAMES_RECORD_FIXED_BYTES + pathLen;
    if (r.words < 0) {
      out->pending = std::move(r);
    } else {
      out->records.push_back(std::move(r));
      out->committedBytes = pos;
    }
  }
  return true;
}

bool readCatalogue(Catalogue* out, std::string* error) { return readCatalogueIn(".", out, error); }

bool recordedParmsMatch(std::string* message, bool* unreadable) {
  Catalogue c;
  // Only the header matters here; a damaged record is the checker's to report.
  std::vector<unsigned char> b;
  bool missing;
  if (!readWhole(NAMESFILE, &b, &missing, message) || (!missing && !parseHeader(b, &c, message))) {
    if (unreadable) *unreadable = true;
    return false;
  }
  if (missing) return true;
  if (c.pageSize == PAGESIZE && c.growthFactor == GF) return true;
  *message = "parms gives page size " + std::to_string(PAGESIZE) + " and growth factor " + shortest(GF) +
             ", but this database was made with page size " + std::to_string(c.pageSize) + " and growth factor " +
             shortest(c.growthFactor) +
             " (recorded in NAMESFILE): put that parms back, or move the collection to the new one with "
             "wordindex-rebuild";
  return false;
}
