// Reading NAMESFILE: the header, then the records one by one, each field
// checked before it is used, so that a damaged file is reported and never
// followed past its end.
#include "catalogue.h"

#include <algorithm>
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
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);  // a FIFO must not block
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
  // In one read as a rule: the size known, the buffer made once (it grows
  // only if the file grew since).
  bytes->resize(static_cast<size_t>(st.st_size) + 1);
  size_t got = 0;
  for (;;) {
    if (got == bytes->size()) bytes->resize(bytes->size() * 2);
    ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + path + ": " + strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes->resize(got);
  close(fd);
  *missing = bytes->empty();  // a header whose write failed was cut back to nothing
  return true;
}

double getDouble(const unsigned char* p) {
  uint64_t bits = static_cast<uint64_t>(getI64(p));
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

// The header's fields, or false with the reason.
bool parseHeader(const unsigned char* b, int64_t size, Catalogue* c, std::string* error) {
  if (size < NAMES_HEADER_BYTES) {
    *error = "NAMESFILE is damaged: " + std::to_string(size) + " bytes, shorter than its header of " +
             std::to_string(NAMES_HEADER_BYTES);
    return false;
  }
  if (memcmp(b, NAMES_MAGIC, sizeof NAMES_MAGIC) != 0) {
    *error = "NAMESFILE is damaged: it does not begin with the catalogue's mark \"NAMESFL1\"";
    return false;
  }
  c->pageSize = getI32(b + 8);
  c->growthFactor = getDouble(b + 12);
  c->start = getI64(b + 20);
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

// The records after the header, each field checked before it is used, in
// one pass. With `places`, a committed record is only noted by where it
// begins in `b` (no path copied); else it is added to out->records. An
// uncommitted record goes to out->unfinished, whole, in either case.
bool parseRecords(const unsigned char* b, int64_t size, Catalogue* out, std::vector<int64_t>* places,
                  std::string* error) {
  int64_t pos = NAMES_HEADER_BYTES;
  TEXTPTR previous = -1;  // the document of the last document's record
  TEXTPTR floor = -1;     // the offset of the last removal record
  out->wholeBytes = pos;
  // Room for every record the file could hold, so that none is moved.
  const size_t most = static_cast<size_t>((size - pos) / (NAMES_RECORD_FIXED_BYTES + 1));
  if (places)
    places->reserve(most);
  else
    out->records.reserve(most);
  while (pos < size) {
    const unsigned char* p = b + pos;
    if (size - pos < NAMES_RECORD_FIXED_BYTES) {
      out->cut = true;
      return true;
    }
    CatalogueRecord r = decodeRecordFields(p);
    const int64_t pathLen = recordPathLength(p);
    if (pathLen < 1 || pathLen > MAX_NAME_BYTES) {
      *error = at(pos, "the record's path length " + std::to_string(pathLen) + " is not 1 to " +
                           std::to_string(MAX_NAME_BYTES));
      return false;
    }
    if (size - pos - NAMES_RECORD_FIXED_BYTES < pathLen) {
      out->cut = true;
      return true;
    }
    const char* path = reinterpret_cast<const char*>(p + NAMES_RECORD_FIXED_BYTES);
    const bool removal = r.removal();
    auto doc = [&] {  // for a message only
      return (removal ? "the removal record at " : "the record of document ") + std::to_string(r.offset);
    };
    if (r.offset < out->start || r.offset <= previous || r.offset < floor) {
      *error = at(pos, doc() + " is not after " +
                           (r.offset < floor ? "the removal record before it, at " + std::to_string(floor)
                            : previous < 0   ? "the catalogue's start " + std::to_string(out->start)
                                             : "the record before it, of document " + std::to_string(previous)));
      return false;
    }
    if (r.bytes < 0 || r.mtimeNsec < 0 || r.mtimeNsec >= 1000000000 || r.replaces < -1 ||
        r.replaces >= r.offset || (r.words < -1 && !removal) ||
        (removal && (r.replaces < out->start || r.bytes != 0))) {
      *error = at(pos, doc() + " holds impossible values (length " + std::to_string(r.bytes) + ", replaces " +
                           std::to_string(r.replaces) + ", words " + std::to_string(r.words) + ")");
      return false;
    }
    if (path[0] != '/' || memchr(path, '\0', static_cast<size_t>(pathLen))) {
      *error = at(pos, doc() + ": its path is not an absolute path");
      return false;
    }
    if (removal) {  // names no document of its own
      r.path.assign(path, static_cast<size_t>(pathLen));
      floor = out->lastRemoval = r.offset;
      out->removals.push_back(std::move(r));
      out->removalsAt.push_back(pos);
      pos += NAMES_RECORD_FIXED_BYTES + pathLen;
      out->wholeBytes = pos;
      continue;
    }
    previous = r.offset;
    const RecordSpan span{r.offset, r.bytes, r.words >= 0};
    if (out->first.offset < 0) out->first = span;
    out->last = span;
    if (span.committed) out->lastCommitted = span;
    if (r.words < 0 || !places) r.path.assign(path, static_cast<size_t>(pathLen));
    if (r.words < 0) {
      out->unfinished.push_back(std::move(r));
      out->unfinishedAt.push_back(pos);
    } else if (places) {
      places->push_back(pos);
    } else {
      out->records.push_back(std::move(r));
    }
    pos += NAMES_RECORD_FIXED_BYTES + pathLen;
    out->wholeBytes = pos;
  }
  return true;
}

}  // namespace

bool readCatalogueIn(const std::string& dir, Catalogue* out, std::string* error) {
  *out = Catalogue{};
  std::vector<unsigned char> b;
  bool missing;
  if (!readWhole(dir + "/" + NAMESFILE, &b, &missing, error)) return false;
  if (missing) return true;
  out->present = true;
  const int64_t size = static_cast<int64_t>(b.size());
  return parseHeader(b.data(), size, out, error) && parseRecords(b.data(), size, out, nullptr, error);
}

// Through the stream's mapping, which reports a file shortened under it
// instead of ending in SIGBUS; without one, as readCatalogue reads.
bool CatalogueView::read(const std::string& dir, std::string* error) {
  cat_ = Catalogue{};
  stale_.clear();
  at_.clear();
  offsets_.clear();
  removed_.clear();
  copy_.clear();
  const std::string path = dir == "." ? std::string(NAMESFILE) : dir + "/" + NAMESFILE;  // the name in messages
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {  // a FIFO would block the open
    *error = path + " is not a regular file";
    return false;
  }
  file_ = Stream::open(path.c_str(), Stream::Mode::ReadOnly);
  if (!file_) {
    if (errno == ENOENT) return true;
    *error = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  if (fstat(file_->fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = path + " is not a regular file";
    return false;
  }
  int64_t size = file_->size();
  if (size == 0) return true;  // a header whose write failed was cut back to nothing
  cat_.present = true;
  bytes_ = file_->view(0, static_cast<size_t>(size));
  if (!bytes_) {
    bool missing;
    if (!readWhole(path, &copy_, &missing, error)) return false;
    bytes_ = copy_.data();
    size = static_cast<int64_t>(copy_.size());
  }
  const bool ok = parseHeader(bytes_, size, &cat_, error) && parseRecords(bytes_, size, &cat_, &at_, error);
  if (shortened(error)) return false;
  if (!ok) return false;
  const std::string textPath = dir == "." ? std::string("TEXTFILE") : dir + "/TEXTFILE";
  if (int text = open(textPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC); text >= 0) {
    struct stat ts;
    if (fstat(text, &ts) == 0 && S_ISREG(ts.st_mode)) stale_ = textMismatch(cat_, text, ts.st_size);
    close(text);
    if (!stale_.empty()) {  // of another TEXTFILE: it names none of this one's documents
      at_.clear();
      cat_.unfinished.clear();
      cat_.unfinishedAt.clear();
      cat_.removals.clear();
      cat_.removalsAt.clear();
      cat_.start = ts.st_size;
    }
  }
  offsets_.resize(at_.size());
  for (size_t i = 0; i < at_.size(); i++) offsets_[i] = getI64(bytes_ + at_[i]);
  removed_.clear();
  for (const CatalogueRecord& r : cat_.removals) removed_.push_back(r.replaces);
  std::sort(removed_.begin(), removed_.end());
  return true;
}

bool CatalogueView::unfinished(TEXTPTR d) const {
  for (const CatalogueRecord& r : cat_.unfinished)
    if (r.offset == d) return true;
  return false;
}

bool CatalogueView::shortened(std::string* message) const { return file_ && file_->shortened(message); }

TEXTPTR CatalogueView::replaces(size_t i) const { return getI64(bytes_ + at_[i] + NAMES_REPLACES_AT); }
int64_t CatalogueView::bytes(size_t i) const { return getI64(bytes_ + at_[i] + NAMES_BYTES_AT); }
int64_t CatalogueView::words(size_t i) const { return getI64(bytes_ + at_[i] + NAMES_WORDS_AT); }
std::string_view CatalogueView::path(size_t i) const {
  const unsigned char* p = bytes_ + at_[i];
  return {reinterpret_cast<const char*>(p + NAMES_RECORD_FIXED_BYTES), static_cast<size_t>(recordPathLength(p))};
}

ptrdiff_t CatalogueView::find(TEXTPTR d) const {
  auto it = std::lower_bound(offsets_.begin(), offsets_.end(), d);
  return it != offsets_.end() && *it == d ? it - offsets_.begin() : -1;
}

bool readCatalogue(Catalogue* out, std::string* error) { return readCatalogueIn(".", out, error); }

std::string textMismatch(const Catalogue& c, int textFd, int64_t textSize) {
  auto tagAt = [&](int64_t off) {
    unsigned char b = 0;
    return pread(textFd, &b, 1, off) == 1 && b == TAG;
  };
  const std::string ends = ", but TEXTFILE ends at " + std::to_string(textSize);
  if (c.start > textSize) return "its start is " + std::to_string(c.start) + ends;
  if (c.lastRemoval > textSize) return "it records a removal at " + std::to_string(c.lastRemoval) + ends;
  if (c.start < textSize && !tagAt(c.start))
    return "its start " + std::to_string(c.start) + " is not where a document of TEXTFILE begins";
  for (const RecordSpan* r : {&c.first, &c.lastCommitted, &c.last}) {
    if (r->offset < 0) continue;
    const std::string doc = "document " + std::to_string(r->offset);
    if (r->offset > textSize || (r->committed && r->bytes > textSize - r->offset - 1))
      return "it records " + doc + (r->committed ? " of " + std::to_string(r->bytes) + " bytes" : "") + ends;
    if (r->offset == textSize) continue;  // an uncommitted record whose document never reached TEXTFILE
    if (!tagAt(r->offset)) return "it records " + doc + ", but no document of TEXTFILE begins there";
    if (r->committed && r->offset + 1 + r->bytes < textSize && !tagAt(r->offset + 1 + r->bytes))
      return "it records " + doc + " of " + std::to_string(r->bytes) +
             " bytes, but no document of TEXTFILE begins after them";
  }
  return "";
}

bool recordedParmsMatch(std::string* message, bool* unreadable) {
  Catalogue c;
  // Only the header matters here; a damaged record is the checker's to report.
  std::vector<unsigned char> b;
  bool missing;
  if (!readWhole(NAMESFILE, &b, &missing, message) || (!missing && !parseHeader(b.data(), static_cast<int64_t>(b.size()), &c, message))) {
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
