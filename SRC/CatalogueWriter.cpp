// Writing NAMESFILE: the header when a database first gets a catalogue, one
// record per insertion (appended whole before the document is written, then
// committed by one write of its length and word count), and the repairs the
// rebuild makes (its parms, interrupted insertions, a catalogue set aside).
// No write here ends the process: an insertion goes on without its record.
#include "catalogue.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "compaction.h"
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

}  // namespace

CatalogueWriter& catalogueWriter() {
  static CatalogueWriter writer;
  return writer;
}

bool CatalogueWriter::open(std::string* error) {
  if (loaded_ && !failed_.empty()) *error = failed_;
  return loaded_ ? failed_.empty() : load(error);
}

bool CatalogueWriter::fail(std::string why, std::string* error) {
  file_.reset();
  failed_ = why;
  loaded_ = true;
  *error = std::move(why);
  return false;
}

bool CatalogueWriter::failedAndUntold() {
  if (failed_.empty() || told_) return false;
  told_ = true;
  return true;
}

std::vector<std::string> CatalogueWriter::takeNotes() { return std::move(notes_); }

bool CatalogueWriter::load(std::string* error) {
  if (!failed_.empty()) {
    *error = failed_;
    return false;
  }
  // The view checks the whole file as readCatalogue does, without a copy of
  // its paths; only each path's newest record is noted.
  CatalogueView view;
  std::string why;
  if (!view.read(".", &why)) return fail(why, error);
  Catalogue c = view.header();
  const int64_t textSize = fptext ? fptext->size() : 0;
  // A catalogue of another TEXTFILE, or (beside index files made anew) of
  // another parms, is kept under another name, and a new one begun.
  std::string stale = view.stale();
  if (stale.empty() && c.present && (c.pageSize != PAGESIZE || c.growthFactor != GF))
    stale = "it was made with another parms, and the index files are new";
  else if (!stale.empty())
    stale += "; TEXTFILE was removed or replaced";
  if (!stale.empty()) {
    std::string aside;
    if (!setCatalogueAside("stale", &aside, &why))
      return fail("NAMESFILE does not match this database (" + stale + ") and cannot be set aside: " + why, error);
    notes_.push_back("NAMESFILE did not match this database (" + stale + "): it is now " + aside +
                     ", and a new catalogue begins with the next insertion");
    c = Catalogue{};
  }
  // What an insertion stopped before its document's TAG leaves names
  // nothing: a record cut short, or an uncommitted last record at
  // TEXTFILE's end. It is cut off below.
  int64_t keep = c.wholeBytes;
  lastOffset_ = c.last.offset;
  lastRemoval_ = c.lastRemoval;
  if (!c.unfinished.empty() && c.unfinished.back().offset >= textSize) {
    keep = c.unfinishedAt.back();
    c.unfinished.pop_back();
    c.unfinishedAt.pop_back();
    lastOffset_ = c.unfinished.empty() || c.lastCommitted.offset > c.unfinished.back().offset
                      ? c.lastCommitted.offset
                      : c.unfinished.back().offset;
  }
  newest_.clear();
  const size_t n = view.offsets().size();
  newest_.reserve(n + c.unfinished.size());
  std::unordered_map<std::string_view, int64_t> last;  // path -> its newest record, for this pass only
  last.reserve(n + c.unfinished.size());
  for (size_t i = 0; i < n; i++) last[view.path(i)] = view.recordAt(i);
  // An uncommitted record is the newest of its path where it is the later
  // one: the next insertion of the path replaces it. So is a removal record.
  for (size_t i = 0; i < c.unfinished.size(); i++) {
    int64_t& at = last[c.unfinished[i].path];
    at = std::max(at, c.unfinishedAt[i]);
  }
  for (size_t i = 0; i < c.removals.size(); i++) {
    int64_t& at = last[c.removals[i].path];
    at = std::max(at, c.removalsAt[i]);
  }
  for (const auto& [path, at] : last) newest_.emplace(std::hash<std::string_view>{}(path), at);
  last = {};
  unfinished_ = c.unfinished.size();
  if (c.present) {
    file_ = Stream::open(NAMESFILE, Stream::Mode::ReadWrite);
    if (!file_) {
      why = std::string("cannot open NAMESFILE for writing: ") + strerror(errno);
      // Left as it is, an uncommitted last record at TEXTFILE's end would be
      // taken for the document this process writes there next: it is set
      // aside, and a new catalogue begun.
      std::string aside, ignored;
      if (keep == c.wholeBytes || !setCatalogueAside("stale", &aside, &ignored)) return fail(why, error);
      notes_.push_back(why + "; its last record, of an insertion that never wrote its document, would name the "
                       "next document wrongly: it is now " + aside + ", and a new catalogue begins with the next "
                       "insertion");
      c = Catalogue{};
      newest_.clear();
      lastOffset_ = -1;
      lastRemoval_ = -1;
      unfinished_ = 0;
    } else if (keep < file_->size() && !file_->tryTruncate(keep)) {
      return fail(systemError("cannot shorten"), error);
    }
  }
  if (unfinished_ > 0) {
    std::string docs;
    for (size_t i = 0; i < unfinished_ && i < 3; i++)
      docs += (i == 0 ? "" : i + 1 == unfinished_ ? " and " : ", ") + std::to_string(c.unfinished[i].offset);
    if (unfinished_ > 3) docs += ", ...";
    notes_.push_back((unfinished_ == 1 ? std::string("an earlier insertion did not finish (document ")
                                       : std::to_string(unfinished_) + " earlier insertions did not finish (documents ") +
                     docs + "): until the recovery of the README (wordindex-check, then wordindex-rebuild) the "
                     "index may lack words of " + (unfinished_ == 1 ? "it" : "them"));
  }
  cat_ = std::move(c);
  cat_.records.clear();
  cat_.unfinished.clear();
  cat_.unfinishedAt.clear();
  cat_.removals.clear();
  cat_.removalsAt.clear();
  pendingOlder_ = newest_.end();
  loaded_ = true;
  return true;
}

void CatalogueWriter::reset() {
  file_.reset();
  cat_ = Catalogue{};
  newest_.clear();
  lastOffset_ = -1;
  lastRemoval_ = -1;
  unfinished_ = 0;
  notes_.clear();
  failed_.clear();
  told_ = false;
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
  if (!open(&error)) return nullptr;
  return find(path, &found_) != newest_.end() && found_.words >= 0 ? &found_ : nullptr;
}

bool CatalogueWriter::begin(const std::string& path, const struct stat& st, TEXTPTR offset, std::string* error) {
  if (!open(error)) return false;
  if (path.empty() || path[0] != '/' || static_cast<int64_t>(path.size()) > MAX_NAME_BYTES) {
    *error = "its name cannot be catalogued (" + std::to_string(path.size()) + " bytes)";
    return false;
  }
  if (offset <= lastOffset_ || offset < lastRemoval_) {  // TEXTFILE shrank under the catalogue within this process
    *error = "NAMESFILE records " +
             (offset < lastRemoval_ ? "a removal at offset " + std::to_string(lastRemoval_)
                                    : "a document at offset " + std::to_string(lastOffset_)) +
             ", but TEXTFILE ends at " + std::to_string(offset);
    return false;
  }
  if (!cat_.present) {  // no NAMESFILE, or an empty one
    file_ = Stream::open(NAMESFILE, Stream::Mode::CreateNew);
    if (!file_ && errno == EEXIST) file_ = Stream::open(NAMESFILE, Stream::Mode::ReadWrite);
    if (!file_) return fail(systemError("cannot create"), error);
    const char* which;
    lockDatabaseFiles(true, &which);  // the file made is locked as the others
    std::vector<unsigned char> h = encodeHeader(offset);
    if (!file_->tryWriteAt(0, h.data(), h.size())) {  // cut back: no half header stays
      file_->tryTruncate(0);
      return fail(systemError("cannot write"), error);
    }
    cat_.present = true;
    cat_.pageSize = PAGESIZE;
    cat_.growthFactor = GF;
    cat_.start = offset;
  }
  CatalogueRecord older;
  pendingOlder_ = find(path, &older);
  // After a removal the path's document is gone: the new one replaces nothing.
  const TEXTPTR replaces = pendingOlder_ != newest_.end() && !older.removal() ? older.offset : -1;
  CatalogueRecord r{offset, static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                    static_cast<int64_t>(st.st_mtim.tv_nsec), -1, replaces, path};
  std::vector<unsigned char> b = encodeRecord(r);
  pendingAt_ = file_->size();
  if (!file_->tryWriteAt(pendingAt_, b.data(), b.size())) {  // cut back: nor half a record
    pendingAt_ = -1;
    pendingOlder_ = newest_.end();
    return fail(systemError("cannot write"), error);
  }
  pendingPath_ = path;
  pendingOffset_ = offset;
  return true;
}

bool CatalogueWriter::commit(int64_t bytes, int64_t words, std::string* error) {
  if (pendingAt_ < 0) {
    *error = "no insertion to commit";
    return false;
  }
  unsigned char b[16];
  putI64(b, bytes);
  putI64(b + 8, words);
  const int64_t at = pendingAt_;
  pendingAt_ = -1;
  lastOffset_ = pendingOffset_;
  // The record stays uncommitted if this write fails: the checker then
  // reports the document, and the rebuild completes the record.
  if (!file_->tryWriteAt(at + NAMES_BYTES_AT, b, sizeof b)) {
    pendingOlder_ = newest_.end();
    return fail(systemError("cannot write"), error);
  }
  if (pendingOlder_ != newest_.end())
    pendingOlder_->second = at;
  else
    newest_.emplace(std::hash<std::string_view>{}(pendingPath_), at);
  pendingOlder_ = newest_.end();
  return true;
}

std::vector<std::string> CatalogueWriter::livePaths() {
  std::vector<std::string> paths;
  std::string error;
  if (!open(&error) || !file_) return paths;
  paths.reserve(newest_.size());
  for (const auto& [hash, at] : newest_) {
    unsigned char b[NAMES_RECORD_FIXED_BYTES];
    if (!file_->readAllAt(at, b, sizeof b) || getI64(b + NAMES_WORDS_AT) < 0) continue;
    std::string path(static_cast<size_t>(recordPathLength(b)), '\0');
    if (file_->readAllAt(at + NAMES_RECORD_FIXED_BYTES, path.data(), path.size())) paths.push_back(std::move(path));
  }
  return paths;
}

bool CatalogueWriter::remove(const std::string& path, TEXTPTR textSize, std::string* error) {
  error->clear();
  if (!open(error)) return false;
  CatalogueRecord older;
  auto it = find(path, &older);
  if (it == newest_.end() || older.words < 0) return false;  // no document of the path, or none committed
  if (textSize <= lastOffset_ || textSize < lastRemoval_) {
    *error = "NAMESFILE records a document at offset " + std::to_string(std::max(lastOffset_, lastRemoval_)) +
             ", but TEXTFILE ends at " + std::to_string(textSize);
    return false;
  }
  CatalogueRecord r{textSize, 0, 0, 0, NAMES_REMOVAL_WORDS, older.offset, path};
  std::vector<unsigned char> b = encodeRecord(r);
  const int64_t at = file_->size();
  if (!file_->tryWriteAt(at, b.data(), b.size())) return fail(systemError("cannot write"), error);
  it->second = at;
  lastRemoval_ = textSize;
  return true;
}

void CatalogueWriter::abandon() {
  if (pendingAt_ < 0) return;
  if (!file_->tryTruncate(pendingAt_)) {
    std::string ignored;
    fail(systemError("cannot shorten"), &ignored);
  }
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
  if (!f->tryWriteAt(0, h.data(), h.size())) {
    *error = systemError("cannot write");
    return false;
  }
  return true;
}

bool setCatalogueAside(const char* kind, std::string* aside, std::string* error) {
  for (int n = 1;; n++) {
    std::string name = std::string(NAMESFILE) + "." + kind + "-" + std::to_string(n);
    struct stat st;
    if (lstat(name.c_str(), &st) == 0) continue;
    if (errno != ENOENT) {
      *error = "cannot look up " + name + ": " + strerror(errno);
      return false;
    }
    if (rename(NAMESFILE, name.c_str()) != 0) {
      *error = std::string("cannot rename NAMESFILE: ") + strerror(errno);
      return false;
    }
    forgetFileLock(NAMESFILE);  // the lock went with the file; a new NAMESFILE is locked when it is made
    *aside = std::move(name);
    return true;
  }
}

bool startCatalogue(TEXTPTR start, std::string* error) {
  auto f = Stream::open(NAMESFILE, Stream::Mode::CreateNew);
  if (!f) {
    *error = systemError("cannot create");
    return false;
  }
  const char* which;
  lockDatabaseFiles(true, &which);
  std::vector<unsigned char> h = encodeHeader(start);
  if (!f->tryWriteAt(0, h.data(), h.size())) {
    *error = systemError("cannot write");
    f->tryTruncate(0);
    return false;
  }
  return true;
}

bool writeCatalogueFile(const char* name, TEXTPTR start, const std::vector<CatalogueRecord>& records,
                        std::string* error) {
  auto f = createFileLike(name, NAMESFILE);
  if (!f) {
    *error = std::string("cannot make ") + name + ": " + strerror(errno);
    return false;
  }
  std::vector<unsigned char> all = encodeHeader(start);
  for (const CatalogueRecord& r : records) {
    std::vector<unsigned char> b = encodeRecord(r);
    all.insert(all.end(), b.begin(), b.end());
  }
  if (!f->tryWriteAt(0, all.data(), all.size()) || fdatasync(f->fd()) != 0) {
    *error = std::string("cannot write ") + name + ": " + strerror(errno);
    return false;
  }
  return true;
}

namespace {

// The length and word count of the document at `offset` as TEXTFILE holds
// it (up to the next TAG): what its insertion would have committed.
bool measureDocument(Stream* text, TEXTPTR offset, int64_t* bytes, int64_t* words) {
  text->seek(offset);
  if (text->getc() != TAG) return false;
  *words = 0;
  inithash();
  const int64_t end = collectWords(text, words) == TAG ? text->tell() - 1 : text->size();
  hfree();
  *bytes = end - offset - 1;
  return true;
}

}  // namespace

bool settleCatalogue(int64_t textSize, std::string* note, std::string* error) {
  Catalogue c;
  if (!readCatalogue(&c, error)) {
    if (!c.present) return false;  // cannot be read: left to the user
    const std::string damage = *error;
    std::string aside;
    if (!setCatalogueAside("damaged", &aside, error) || !startCatalogue(textSize, error)) return false;
    *note = damage + ": it is now " + aside + ", and a new catalogue begins at the end of TEXTFILE";
    return true;
  }
  if (!c.present) return true;
  auto text = Stream::open("TEXTFILE", Stream::Mode::ReadOnly);
  if (!text) {
    *error = std::string("cannot open TEXTFILE: ") + strerror(errno);
    return false;
  }
  if (std::string stale = textMismatch(c, text->fd(), textSize); !stale.empty()) {
    std::string aside;
    if (!setCatalogueAside("stale", &aside, error) || !startCatalogue(textSize, error)) return false;
    *note = "NAMESFILE did not match TEXTFILE (" + stale + "; TEXTFILE was removed or replaced): it is now " +
            aside + ", and a new catalogue begins at the end of TEXTFILE";
    return true;
  }
  if (!c.interrupted()) return true;
  auto f = Stream::open(NAMESFILE, Stream::Mode::ReadWrite);
  if (!f) {
    *error = systemError("cannot open");
    return false;
  }
  int64_t keep = c.wholeBytes;
  for (size_t i = 0; i < c.unfinished.size(); i++) {
    const CatalogueRecord& u = c.unfinished[i];
    int64_t bytes, words;
    if (u.offset < textSize && measureDocument(text.get(), u.offset, &bytes, &words)) {
      unsigned char b[16];
      putI64(b, bytes);
      putI64(b + 8, words);
      if (!f->tryWriteAt(c.unfinishedAt[i] + NAMES_BYTES_AT, b, sizeof b)) {
        *error = systemError("cannot write");
        return false;
      }
    } else if (i + 1 == c.unfinished.size() && c.unfinishedAt[i] + NAMES_RECORD_FIXED_BYTES +
                                                     static_cast<int64_t>(u.path.size()) == c.wholeBytes) {
      keep = c.unfinishedAt[i];  // the last record, its document never written
    }
  }
  if (keep < f->size() && !f->tryTruncate(keep)) {
    *error = systemError("cannot shorten");
    return false;
  }
  return true;
}
