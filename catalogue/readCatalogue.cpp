// Reading NAMESFILE: the header, then the records one by one, each field
// and checksum checked before it is used, so that a damaged file is
// reported and never followed past its end. The strict reading refuses the
// first damage; the salvage reads past it (salvageCatalogue).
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

#include "crc32c.h"
#include "littleEndian.h"

namespace {

std::string at(int64_t off, const std::string& what) {
  return "NAMESFILE byte " + std::to_string(off) + ": " + what;
}

// Reads the file, or its first `most` bytes.
bool readWhole(const std::string& path, std::vector<unsigned char>* bytes, bool* missing, std::string* error,
               size_t most = SIZE_MAX) {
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
  bytes->resize(std::min(static_cast<size_t>(st.st_size) + 1, most));
  size_t got = 0;
  for (;;) {
    if (got == most) break;
    if (got == bytes->size()) bytes->resize(std::min(bytes->size() * 2, most));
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

// The format the mark at b names, or 0.
int formatOf(const unsigned char* b, int64_t size) {
  if (size >= NAMES_MARK_BYTES && memcmp(b, NAMES_MAGIC, NAMES_MARK_BYTES) == 0) return 2;
  if (size >= NAMES_MARK_BYTES && memcmp(b, NAMES_MAGIC_V1, NAMES_MARK_BYTES) == 0) return 1;
  return 0;
}

// The header's fields, or false with the reason.
bool parseHeader(const unsigned char* b, int64_t size, Catalogue* c, std::string* error) {
  c->format = formatOf(b, size);
  const int64_t need = c->format == 1 ? NAMES_HEADER_BYTES_V1 : NAMES_HEADER_BYTES;
  if (size < need) {
    *error = "NAMESFILE is damaged: " + std::to_string(size) + " bytes, shorter than its header of " +
             std::to_string(need);
    return false;
  }
  if (c->format == 0) {
    *error = "NAMESFILE is damaged: it does not begin with the catalogue's mark \"NAMESFL2\" (nor the older "
             "\"NAMESFL1\")";
    return false;
  }
  if (c->format == 2 && crc32c(b, NAMES_HEADER_CHECK_AT) != static_cast<uint32_t>(getI32(b + NAMES_HEADER_CHECK_AT))) {
    *error = "NAMESFILE is damaged: its header's checksum does not match its bytes";
    return false;
  }
  c->pageSize = getI32(b + NAMES_PAGESIZE_AT);
  c->growthFactor = getF64(b + NAMES_GF_AT);
  c->start = getI64(b + NAMES_START_AT);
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

enum class Got { Record, Cut, Bad };

// The record at p, `avail` bytes of the file from p on, checked in itself
// (not yet against its neighbours): Record with *r (its path only when
// `withPath`, or when it is not committed) and its length in *length; Cut
// when the file ends inside it; Bad with the reason (when `why` is given).
Got parseRecord(const NamesFormat& f, const unsigned char* p, int64_t avail, bool withPath, CatalogueRecord* r,
                int64_t* length, std::string* why) {
  if (avail < f.fixedBytes) {
    if (why) *why = "a record is cut short";
    return Got::Cut;
  }
  const int64_t pathLen = getI32(p + f.pathLenAt);
  if (pathLen < 1 || pathLen > MAX_NAME_BYTES) {
    if (why)
      *why = "the record's path length " + std::to_string(pathLen) + " is not 1 to " + std::to_string(MAX_NAME_BYTES);
    return Got::Bad;
  }
  if (avail - f.fixedBytes < pathLen) {
    if (why) *why = "a record is cut short";
    return Got::Cut;
  }
  const unsigned char* path = p + f.fixedBytes;
  *length = f.fixedBytes + pathLen;
  r->path.clear();
  r->hash = Hash128{};
  r->hashed = false;
  if (f.version == 2) {
    const uint32_t begin = crc32c(path, static_cast<size_t>(pathLen),
                                  crc32c(p + NAMES_KIND_AT, static_cast<size_t>(NAMES_COMMIT_AT - NAMES_KIND_AT)));
    if (begin != static_cast<uint32_t>(getI32(p + NAMES_BEGIN_CHECK_AT))) {
      if (why) *why = "the record's checksum does not match its bytes";
      return Got::Bad;
    }
    r->kind = getI32(p + NAMES_KIND_AT);
    if (r->kind != NAMES_KIND_DOCUMENT && r->kind != NAMES_KIND_REMOVAL) {
      if (why) *why = "the record is of kind " + std::to_string(r->kind) + ", which this program does not know";
      return Got::Bad;
    }
    r->offset = getI64(p + NAMES_OFFSET_AT);
    r->replaces = getI64(p + NAMES_REPLACES_AT);
  }
  if (f.version == 2 && r->removal()) {  // what it says is in its begin part
    r->state = RecordState::Committed;
    r->bytes = r->words = r->mtimeSec = r->mtimeNsec = 0;
  } else if (f.version == 2) {
    const uint32_t commit = crc32c(p + NAMES_COMMIT_AT, static_cast<size_t>(NAMES_COMMIT_CHECK_AT - NAMES_COMMIT_AT));
    const int32_t state = getI32(p + NAMES_STATE_AT);
    r->bytes = getI64(p + NAMES_BYTES_AT);
    r->words = getI64(p + NAMES_WORDS_AT);
    r->mtimeSec = getI64(p + NAMES_MTIME_AT);
    r->mtimeNsec = getI64(p + NAMES_MTIME_NSEC_AT);
    const Hash128 hash{static_cast<uint64_t>(getI64(p + NAMES_HASH_AT)),
                       static_cast<uint64_t>(getI64(p + NAMES_HASH_HIGH_AT))};
    const bool timeOk = r->mtimeNsec >= 0 && r->mtimeNsec < 1000000000;
    const bool uncommitted =
        state == static_cast<int32_t>(RecordState::Begun) || state == static_cast<int32_t>(RecordState::Withdrawn);
    const bool sound = commit == static_cast<uint32_t>(getI32(p + NAMES_COMMIT_CHECK_AT)) && r->bytes >= 0 && timeOk &&
                       (state == static_cast<int32_t>(RecordState::Committed)
                            ? r->words >= 0
                            : uncommitted && r->words == -1 && hash == Hash128{});
    if (sound) {
      r->state = static_cast<RecordState>(state);
      r->hash = hash;
      r->hashed = r->state == RecordState::Committed;
    } else {  // the begin part stands; what the commit part says is not known
      r->state = RecordState::Torn;
      r->bytes = r->words = -1;
      r->mtimeSec = r->mtimeNsec = 0;
    }
  } else {
    r->offset = getI64(p);
    r->replaces = getI64(p + NAMES_V1_REPLACES_AT);
    r->mtimeSec = getI64(p + NAMES_V1_MTIME_AT);
    r->mtimeNsec = getI64(p + NAMES_V1_MTIME_NSEC_AT);
    r->bytes = getI64(p + NAMES_V1_BYTES_AT);
    r->words = getI64(p + NAMES_V1_WORDS_AT);
    r->state = r->words == -1 ? RecordState::Begun : RecordState::Committed;
    r->kind = r->words == NAMES_V1_REMOVAL_WORDS ? NAMES_KIND_REMOVAL : NAMES_KIND_DOCUMENT;
    if (r->removal() && r->bytes == 0) r->words = 0;
    if (r->bytes < 0 || r->mtimeNsec < 0 || r->mtimeNsec >= 1000000000 || r->words < -1) {
      if (why) *why = "the record of document " + std::to_string(r->offset) + " holds impossible values (length " +
             std::to_string(r->bytes) + ", replaces " + std::to_string(r->replaces) + ", words " +
             std::to_string(r->words) + ")";
      return Got::Bad;
    }
  }
  if (r->offset < 0 || r->replaces < (r->removal() ? 0 : -1) || r->replaces >= r->offset) {
    if (why) *why = "the record of document " + std::to_string(r->offset) + " holds impossible values (replaces " +
           std::to_string(r->replaces) + ")";
    return Got::Bad;
  }
  if (path[0] != '/' || memchr(path, '\0', static_cast<size_t>(pathLen))) {
    if (why) *why = "the record of document " + std::to_string(r->offset) + ": its path is not an absolute path";
    return Got::Bad;
  }
  if (withPath || !r->committed() || r->removal())
    r->path.assign(reinterpret_cast<const char*>(path), static_cast<size_t>(pathLen));
  return Got::Record;
}

// The records after the header, each checked before it is used, in one
// pass. With `places`, a committed record is only noted by where it begins
// in `b` (no path copied); else it is added to out->records. An uncommitted
// record goes to out->unfinished, whole, in either case.
//
// Without `text` the first record that does not check out ends the reading
// (false, the reason in *error); a record cut short at the end is noted
// (out->cut) unless a record that checks out follows it (its length is
// damaged). With `text` (the salvage) the reading goes on after it at the
// next record that checks out against TEXTFILE, and the bytes in between
// are noted in out->damage.
bool parseRecords(const unsigned char* b, int64_t size, Catalogue* out, std::vector<int64_t>* places,
                  const TextDocuments* text, std::string* error) {
  const NamesFormat& f = namesFormat(out->format);
  int64_t pos = f.headerBytes;
  TEXTPTR previous = -1;  // the offset of the last document's record
  TEXTPTR floor = -1;     // ... and of the last removal record
  const TEXTPTR start = out->headerDamage.empty() ? out->start : 0;
  out->wholeBytes = pos;
  // Room for every record the file could hold, so that none is moved.
  const size_t most = static_cast<size_t>(std::max<int64_t>(size - pos, 0) / (f.fixedBytes + 1));
  if (places)
    places->reserve(most);
  else
    out->records.reserve(most);
  CatalogueRecord r;
  int64_t length = 0;
  std::string why;
  int64_t lastAt = -1;        // where the last record read begins
  bool lastCommitted = false;  // ... and which list it went to
  bool lastRemoval = false;
  TEXTPTR beforeLast = -1;     // the offset of the record before it
  TEXTPTR floorBefore = -1;    // the last removal's offset before it
  // Whether a record stands at q that follows the last one read and, in the
  // salvage, lies where TEXTFILE has a document (or past its end; in the
  // older format, which has no checksum, only at a document).
  // A record's place among its neighbours: a document after the last
  // document and not before the last removal; a removal after the last
  // document and not before the last removal, naming a document from the
  // catalogue's start on (one before it has no name to remove).
  auto placed = [&](const CatalogueRecord& k) { return k.offset >= start && k.offset > previous && k.offset >= floor; };
  auto inOrder = [&](const CatalogueRecord& k) { return placed(k) && (!k.removal() || k.replaces >= start); };
  auto checksOut = [&](int64_t q) {
    if (parseRecord(f, b + q, size - q, false, &r, &length, nullptr) != Got::Record) return false;
    if (!inOrder(r)) return false;
    if (r.removal())  // in the salvage: where TEXTFILE reaches, removing one of its documents
      return !text ? f.version == 2
                   : r.offset <= text->size && std::binary_search(text->tags->begin(), text->tags->end(), r.replaces);
    if (!text) return f.version == 2;
    const bool tag = std::binary_search(text->tags->begin(), text->tags->end(), r.offset);
    if (f.version == 2) return tag || r.offset >= text->size;
    if (!r.committed()) return tag || r.offset == text->size;
    const TEXTPTR end = r.bytes <= text->size - r.offset - 1 ? r.offset + 1 + r.bytes : -1;
    return tag && (end == text->size || std::binary_search(text->tags->begin(), text->tags->end(), end));
  };
  auto nextRecord = [&](int64_t from) -> int64_t {
    for (int64_t q = from; q + f.fixedBytes < size; q++)
      if (checksOut(q)) return q;
    return -1;
  };
  while (pos < size) {
    Got got = parseRecord(f, b + pos, size - pos, places == nullptr, &r, &length, &why);
    const bool parsed = got == Got::Record;  // a record in itself, whatever its neighbours
    if (got == Got::Record && !inOrder(r)) {
      if (placed(r))  // a removal in its place, of a document older than the catalogue
        why = "the removal record at " + std::to_string(r.offset) + " names document " + std::to_string(r.replaces) +
              ", before the catalogue's start " + std::to_string(start);
      else
        why = (r.removal() ? "the removal record at " : "the record of document ") + std::to_string(r.offset) +
              " is not after " +
              (r.offset < floor ? "the removal record before it, at " + std::to_string(floor)
               : previous < 0   ? "the catalogue's start " + std::to_string(start)
                                : "the record before it, of document " + std::to_string(previous));
      got = Got::Bad;
    }
    if (got != Got::Record) {
      // In the older format a record's own length may be what is damaged:
      // the record before bytes that are no record is not believed either.
      if (text && f.version == 1 && lastAt >= 0 && !parsed) {
        if (lastRemoval) {
          out->removals.pop_back();
          out->removalsAt.pop_back();
          floor = floorBefore;
          out->lastRemoval = floor;
        } else if (lastCommitted) {
          out->records.pop_back();
        } else {
          out->unfinished.pop_back();
          out->unfinishedAt.pop_back();
        }
        pos = lastAt;
        previous = beforeLast;
        lastAt = -1;
        why = "the record before bytes that are no record (" + why + "), in a format without checksums";
      }
      const bool look = text || (got == Got::Cut && f.version == 2);
      const int64_t next = look ? nextRecord(pos + 1) : -1;
      if (!text) {
        if (got == Got::Cut && next < 0) {
          out->cut = true;
          return true;
        }
        *error = at(pos, got == Got::Cut ? "a record runs past the end of the file, but records follow it" : why);
        return false;
      }
      if (next < 0) {
        if (got == Got::Cut)
          out->cut = true;
        else
          out->damage.push_back({pos, size, why});
        return true;
      }
      out->damage.push_back({pos, next, got == Got::Cut ? "a record runs past the records after it" : why});
      pos = next;
      parseRecord(f, b + pos, size - pos, places == nullptr, &r, &length, &why);
    }
    lastAt = pos;
    lastRemoval = r.removal();
    if (r.removal()) {  // names no document of its own
      floorBefore = floor;
      beforeLast = previous;
      floor = out->lastRemoval = r.offset;
      out->removals.push_back(std::move(r));
      out->removalsAt.push_back(pos);
      pos += length;
      out->wholeBytes = pos;
      continue;
    }
    floorBefore = floor;
    beforeLast = previous;
    previous = r.offset;
    lastCommitted = r.committed();
    const RecordSpan span{r.offset, r.bytes, r.committed()};
    if (out->first.offset < 0) out->first = span;
    out->last = span;
    if (span.committed) out->lastCommitted = span;
    if (!r.committed()) {
      out->unfinished.push_back(std::move(r));
      out->unfinishedAt.push_back(pos);
    } else if (places) {
      places->push_back(pos);
    } else {
      out->records.push_back(std::move(r));
    }
    pos += length;
    out->wholeBytes = pos;
  }
  return true;
}

}  // namespace

bool decodeCatalogueRecord(int version, const unsigned char* p, int64_t avail, CatalogueRecord* r, int64_t* length,
                           std::string* why) {
  return parseRecord(namesFormat(version), p, avail, true, r, length, why) == Got::Record;
}

bool readCatalogueIn(const std::string& dir, Catalogue* out, std::string* error) {
  *out = Catalogue{};
  std::vector<unsigned char> b;
  bool missing;
  if (!readWhole(dir + "/" + NAMESFILE, &b, &missing, error)) return false;
  if (missing) return true;
  out->present = true;
  const int64_t size = static_cast<int64_t>(b.size());
  return parseHeader(b.data(), size, out, error) && parseRecords(b.data(), size, out, nullptr, nullptr, error);
}

bool salvageCatalogue(const std::string& dir, const TextDocuments& text, Catalogue* out,
                      std::vector<unsigned char>* bytes, std::string* error) {
  *out = Catalogue{};
  std::vector<unsigned char> own;
  std::vector<unsigned char>& b = bytes ? *bytes : own;
  bool missing;
  if (!readWhole(dir + "/" + NAMESFILE, &b, &missing, error)) return false;
  if (missing) return true;
  out->present = true;
  const int64_t size = static_cast<int64_t>(b.size());
  std::string why;
  if (!parseHeader(b.data(), size, out, &why)) {
    // The records carry their own checks: they are read all the same, in
    // the format whose mark the header holds, else in the one that reads
    // more of them; the start becomes that of the first record.
    out->headerDamage = why;
    Catalogue tries[2];
    for (int version : {2, 1}) {
      Catalogue& t = tries[version - 1];
      t.present = true;
      t.format = version;
      t.headerDamage = why;
      if (size > namesFormat(version).headerBytes) parseRecords(b.data(), size, &t, nullptr, &text, &why);
    }
    const int mark = formatOf(b.data(), size);
    const size_t n2 = tries[1].records.size() + tries[1].unfinished.size();
    const size_t n1 = tries[0].records.size() + tries[0].unfinished.size();
    *out = std::move(tries[mark == 1 || (mark == 0 && n1 > n2) ? 0 : 1]);
    out->pageSize = PAGESIZE;
    out->growthFactor = GF;
    const TEXTPTR a = out->records.empty() ? text.size : out->records.front().offset;
    const TEXTPTR u = out->unfinished.empty() ? text.size : out->unfinished.front().offset;
    out->start = std::min(a, u);
    return true;
  }
  parseRecords(b.data(), size, out, nullptr, &text, &why);
  return true;
}

void CatalogueView::forget() {
  cat_ = Catalogue{};
  stale_.clear();
  at_.clear();
  offsets_.clear();
  removed_.clear();
  copy_.clear();
}

// Through the stream's mapping, which reports a file shortened under it
// instead of ending in SIGBUS; without one, as readCatalogue reads.
bool CatalogueView::read(const std::string& dir, std::string* error) {
  forget();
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
  return readOpened(dir, path, nullptr, error);
}

bool CatalogueView::read(std::unique_ptr<Stream> file, const Catalogue& header, std::string* error) {
  forget();
  file_ = std::move(file);
  return readOpened(".", NAMESFILE, &header, error);
}

bool CatalogueView::readOpened(const std::string& dir, const std::string& path, const Catalogue* header,
                               std::string* error) {
  int64_t size = file_->size();
  if (size == 0) return true;  // a header whose write failed was cut back to nothing
  if (header) cat_ = *header;
  cat_.present = true;
  bytes_ = file_->view(0, static_cast<size_t>(size));
  if (!bytes_) {
    bool missing;
    if (!readWhole(path, &copy_, &missing, error)) return false;
    bytes_ = copy_.data();
    size = static_cast<int64_t>(copy_.size());
  }
  const bool ok = (header || parseHeader(bytes_, size, &cat_, error)) &&
                  parseRecords(bytes_, size, &cat_, &at_, nullptr, error);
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
  const int64_t offsetAt = cat_.format == 1 ? 0 : NAMES_OFFSET_AT;
  for (size_t i = 0; i < at_.size(); i++) offsets_[i] = getI64(bytes_ + at_[i] + offsetAt);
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

TEXTPTR CatalogueView::replaces(size_t i) const {
  return getI64(bytes_ + at_[i] + namesFormat(cat_.format).replacesAt);
}
int64_t CatalogueView::bytes(size_t i) const { return getI64(bytes_ + at_[i] + namesFormat(cat_.format).bytesAt); }
int64_t CatalogueView::words(size_t i) const { return getI64(bytes_ + at_[i] + namesFormat(cat_.format).wordsAt); }
std::string_view CatalogueView::path(size_t i) const {
  const NamesFormat& f = namesFormat(cat_.format);
  const unsigned char* p = bytes_ + at_[i];
  return {reinterpret_cast<const char*>(p + f.fixedBytes), static_cast<size_t>(getI32(p + f.pathLenAt))};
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
  if (!readWhole(NAMESFILE, &b, &missing, message, static_cast<size_t>(std::max(NAMES_HEADER_BYTES, NAMES_HEADER_BYTES_V1))) || (!missing && !parseHeader(b.data(), static_cast<int64_t>(b.size()), &c, message))) {
    if (unreadable) *unreadable = true;
    return false;
  }
  if (missing) return true;
  std::string problem = recordedParmsProblem(c);
  if (problem.empty()) return true;
  *message = std::move(problem);
  return false;
}

bool readCatalogueHeader(int fd, Catalogue* header, bool* empty, std::string* message) {
  *header = Catalogue{};
  unsigned char b[std::max(NAMES_HEADER_BYTES, NAMES_HEADER_BYTES_V1)];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = pread(fd, b + got, sizeof b - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *message = std::string("cannot read ") + NAMESFILE + ": " + strerror(errno);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  *empty = got == 0;  // a header whose write failed was cut back to nothing
  return *empty || parseHeader(b, static_cast<int64_t>(got), header, message);
}

std::string recordedParmsProblem(const Catalogue& c) {
  if (c.pageSize == PAGESIZE && c.growthFactor == GF) return "";
  return "parms gives page size " + std::to_string(PAGESIZE) + " and growth factor " + shortest(GF) +
         ", but this database was made with page size " + std::to_string(c.pageSize) + " and growth factor " +
         shortest(c.growthFactor) +
         " (recorded in NAMESFILE): put that parms back, or move the collection to the new one with "
         "wordindex-rebuild";
}
