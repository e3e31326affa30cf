// Writing NAMESFILE: the header when a database first gets a catalogue, one
// record per insertion (appended whole before the document is written, then
// committed by one write of its length and word count), and the two repairs
// the rebuild makes (its parms, an interrupted tail).
#include "catalogue.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "littleEndian.h"
#include "ops.h"

namespace {

std::vector<unsigned char> encodeHeader(TEXTPTR start) {
  std::vector<unsigned char> h(NAMES_HEADER_BYTES);
  memcpy(h.data(), NAMES_MAGIC, sizeof NAMES_MAGIC);
  putI32(h.data() + 8, PAGESIZE);
  uint64_t bits;
  memcpy(&bits, &GF, sizeof bits);
  putI64(h.data() + 12, static_cast<int64_t>(bits));
  putI64(h.data() + 20, start);
  return h;
}

std::vector<unsigned char> encodeRecord(const CatalogueRecord& r) {
  std::vector<unsigned char> b(static_cast<size_t>(NAMES_RECORD_FIXED_BYTES) + r.path.size());
  unsigned char* p = b.data();
  putI64(p, r.offset);
  putI64(p + NAMES_REPLACES_AT, r.replaces);
  putI64(p + NAMES_MTIME_AT, r.mtimeSec);
  putI64(p + NAMES_MTIME_AT + 8, r.mtimeNsec);
  putI32(p + NAMES_PATHLEN_AT, static_cast<int32_t>(r.path.size()));
  putI64(p + NAMES_BYTES_AT, r.bytes);
  putI64(p + NAMES_WORDS_AT, r.words);
  memcpy(p + NAMES_RECORD_FIXED_BYTES, r.path.data(), r.path.size());
  return b;
}

std::string systemError(const char* what) { return std::string(what) + " NAMESFILE: " + strerror(errno); }

const char kInterrupted[] =
    "an earlier insertion did not finish (see wordindex-check); recover the database as the README says first";

}  // namespace

CatalogueWriter& catalogueWriter() {
  static CatalogueWriter writer;
  return writer;
}

bool CatalogueWriter::open(std::string* error) { return loaded_ || load(error); }

bool CatalogueWriter::load(std::string* error) {
  // The view checks the whole file as readCatalogue does, without a copy of
  // its paths; only each path's newest record is noted.
  CatalogueView view;
  if (!view.read(".", error)) return false;
  Catalogue c = view.header();
  const int64_t textSize = fptext ? fptext->size() : 0;
  if (c.interrupted() && (c.cut || c.pending->offset < textSize)) {
    *error = kInterrupted;
    return false;
  }
  newest_.clear();
  const size_t n = view.offsets().size();
  newest_.reserve(n);
  std::unordered_map<std::string_view, int64_t> last;  // path -> its newest record, for this pass only
  last.reserve(n);
  for (size_t i = 0; i < n; i++) last[view.path(i)] = view.recordAt(i);
  for (const auto& [path, at] : last) newest_.emplace(std::hash<std::string_view>{}(path), at);
  last = {};
  lastOffset_ = n ? view.offsets().back() : -1;
  if (c.present) {
    file_ = Stream::open(NAMESFILE, Stream::Mode::ReadWrite);
    if (!file_) {
      *error = systemError("cannot open");
      return false;
    }
    if (c.pending) {  // its document never reached TEXTFILE
      file_->truncate(c.committedBytes);
      c.pending.reset();
    }
  }
  cat_ = std::move(c);
  pendingOlder_ = newest_.end();
  loaded_ = true;
  return true;
}

void CatalogueWriter::reset() {
  file_.reset();
  cat_ = Catalogue{};
  newest_.clear();
  lastOffset_ = -1;
  loaded_ = false;
  pendingAt_ = -1;
  pendingOlder_ = newest_.end();
}

bool CatalogueWriter::isCatalogue(const struct stat& st) {
  if (file_) return file_->isFile(st);
  struct stat names;
  return lstat(NAMESFILE, &names) == 0 && names.st_dev == st.st_dev && names.st_ino == st.st_ino;
}

CatalogueWriter::Newest::iterator CatalogueWriter::find(const std::string& path, CatalogueRecord* record) {
  auto [it, end] = newest_.equal_range(std::hash<std::string_view>{}(path));
  for (; it != end; ++it) {  // paths whose hashes are equal: the one whose bytes are
    unsigned char b[NAMES_RECORD_FIXED_BYTES];
    if (!file_ || !file_->readAllAt(it->second, b, sizeof b)) continue;
    if (static_cast<size_t>(recordPathLength(b)) != path.size()) continue;
    std::string stored(path.size(), '\0');
    if (!file_->readAllAt(it->second + NAMES_RECORD_FIXED_BYTES, stored.data(), stored.size()) || stored != path)
      continue;
    *record = decodeRecordFields(b);
    record->path = std::move(stored);
    return it;
  }
  return newest_.end();
}

const CatalogueRecord* CatalogueWriter::latest(const std::string& path) {
  std::string error;
  if (!loaded_ && !load(&error)) return nullptr;
  return find(path, &found_) != newest_.end() ? &found_ : nullptr;
}

bool CatalogueWriter::begin(const std::string& path, const struct stat& st, TEXTPTR offset, std::string* error) {
  if (!loaded_ && !load(error)) return false;
  if (path.empty() || path[0] != '/' || static_cast<int64_t>(path.size()) > MAX_NAME_BYTES) {
    *error = "its name cannot be catalogued (" + std::to_string(path.size()) + " bytes)";
    return false;
  }
  if (lastOffset_ >= 0 && offset <= lastOffset_) {
    *error = "NAMESFILE records a document at offset " + std::to_string(lastOffset_) +
             ", but TEXTFILE ends at " + std::to_string(offset) + " (see wordindex-check)";
    return false;
  }
  if (!cat_.present) {  // no NAMESFILE, or an empty one
    file_ = Stream::open(NAMESFILE, Stream::Mode::CreateNew);
    if (!file_ && errno == EEXIST) file_ = Stream::open(NAMESFILE, Stream::Mode::ReadWrite);
    if (!file_) {
      *error = systemError("cannot create");
      return false;
    }
    const char* which;
    lockDatabaseFiles(true, &which);  // the file made is locked as the others
    std::vector<unsigned char> h = encodeHeader(offset);
    file_->restoreOnWriteError(0);  // a failed write leaves no half header
    file_->writeAt(0, h.data(), h.size());
    cat_.present = true;
    cat_.pageSize = PAGESIZE;
    cat_.growthFactor = GF;
    cat_.start = offset;
    cat_.committedBytes = NAMES_HEADER_BYTES;
  }
  CatalogueRecord older;
  pendingOlder_ = find(path, &older);
  const TEXTPTR replaces = pendingOlder_ != newest_.end() ? older.offset : -1;
  CatalogueRecord r{offset, static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                    static_cast<int64_t>(st.st_mtim.tv_nsec), -1, replaces, path};
  std::vector<unsigned char> b = encodeRecord(r);
  pendingAt_ = file_->size();
  file_->restoreOnWriteError(pendingAt_);  // nor half a record
  file_->writeAt(pendingAt_, b.data(), b.size());
  file_->restoreOnWriteError(-1);
  cat_.pending = std::move(r);
  return true;
}

bool CatalogueWriter::commit(int64_t bytes, int64_t words, std::string* error) {
  if (pendingAt_ < 0 || !cat_.pending) {
    *error = "no insertion to commit";
    return false;
  }
  unsigned char b[16];
  putI64(b, bytes);
  putI64(b + 8, words);
  file_->writeAt(pendingAt_ + NAMES_BYTES_AT, b, sizeof b);
  if (pendingOlder_ != newest_.end())
    pendingOlder_->second = pendingAt_;
  else
    newest_.emplace(std::hash<std::string_view>{}(cat_.pending->path), pendingAt_);
  pendingOlder_ = newest_.end();
  lastOffset_ = cat_.pending->offset;
  cat_.pending.reset();
  cat_.committedBytes = file_->size();
  pendingAt_ = -1;
  return true;
}

void CatalogueWriter::abandon() {
  if (pendingAt_ < 0) return;
  file_->truncate(pendingAt_);
  cat_.pending.reset();
  pendingOlder_ = newest_.end();
  pendingAt_ = -1;
}

bool recordParms(std::string* error) {
  auto f = Stream::open(NAMESFILE, Stream::Mode::ReadWrite);
  if (!f) {
    if (errno == ENOENT) return true;
    *error = systemError("cannot open");
    return false;
  }
  unsigned char start[8];
  if (!f->readAllAt(20, start, sizeof start)) {
    *error = "NAMESFILE is damaged: shorter than its header";
    return false;
  }
  std::vector<unsigned char> h = encodeHeader(getI64(start));
  f->writeAt(0, h.data(), h.size());
  return true;
}

bool settleInterruptedRecord(int64_t textSize, std::string* error) {
  Catalogue c;
  if (!readCatalogue(&c, error)) return false;
  if (!c.interrupted()) return true;
  if (c.pending && c.pending->offset < textSize) {
    auto text = Stream::open("TEXTFILE", Stream::Mode::ReadOnly);
    if (!text) {
      *error = std::string("cannot open TEXTFILE: ") + strerror(errno);
      return false;
    }
    text->seek(c.pending->offset);
    if (text->getc() == TAG) {
      int64_t words = 0;
      inithash();
      const int64_t end = collectWords(text.get(), &words) == TAG ? text->tell() - 1 : textSize;
      hfree();
      auto f = Stream::open(NAMESFILE, Stream::Mode::ReadWrite);
      if (!f) {
        *error = systemError("cannot open");
        return false;
      }
      unsigned char b[16];
      putI64(b, end - c.pending->offset - 1);
      putI64(b + 8, words);
      f->writeAt(c.committedBytes + NAMES_BYTES_AT, b, sizeof b);
      return true;
    }
  }
  if (truncate(NAMESFILE, c.committedBytes) != 0) {
    *error = systemError("cannot shorten");
    return false;
  }
  return true;
}
