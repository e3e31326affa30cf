// Writing NAMESFILE: the header when a database first gets a catalogue, one
// record per insertion (appended whole before the document is written, then
// committed by one write of its commit part), and the header's parms and
// a catalogue set aside for the rebuild (whose repairs are in
// repairCatalogue.cpp). No write here ends the process: an insertion goes
// on without its record.
#include "catalogue.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crc32c.h"
#include "littleEndian.h"
#include "ops.h"

std::vector<unsigned char> encodeCatalogueHeader(int32_t pageSize, double growthFactor, TEXTPTR start) {
  std::vector<unsigned char> h(NAMES_HEADER_BYTES);
  memcpy(h.data(), NAMES_MAGIC, sizeof NAMES_MAGIC);
  putI32(h.data() + NAMES_PAGESIZE_AT, pageSize);
  putF64(h.data() + NAMES_GF_AT, growthFactor);
  putI64(h.data() + NAMES_START_AT, start);
  putI32(h.data() + NAMES_HEADER_CHECK_AT, static_cast<int32_t>(crc32c(h.data(), NAMES_HEADER_CHECK_AT)));
  return h;
}

void encodeCommitPart(const CatalogueRecord& r, unsigned char* p) {
  const bool committed = r.state == RecordState::Committed;
  putI32(p, static_cast<int32_t>(r.state == RecordState::Torn ? RecordState::Begun : r.state));
  putI64(p + NAMES_BYTES_AT - NAMES_COMMIT_AT, r.bytes);
  putI64(p + NAMES_WORDS_AT - NAMES_COMMIT_AT, committed ? r.words : -1);
  putI64(p + NAMES_MTIME_AT - NAMES_COMMIT_AT, r.mtimeSec);
  putI64(p + NAMES_MTIME_NSEC_AT - NAMES_COMMIT_AT, r.mtimeNsec);
  putI64(p + NAMES_HASH_AT - NAMES_COMMIT_AT, committed ? static_cast<int64_t>(r.hash.lo) : 0);
  putI64(p + NAMES_HASH_HIGH_AT - NAMES_COMMIT_AT, committed ? static_cast<int64_t>(r.hash.hi) : 0);
  const size_t checked = static_cast<size_t>(NAMES_COMMIT_CHECK_AT - NAMES_COMMIT_AT);
  putI32(p + checked, static_cast<int32_t>(crc32c(p, checked)));
}

std::vector<unsigned char> encodeCatalogueRecord(const CatalogueRecord& r) {
  std::vector<unsigned char> b(static_cast<size_t>(NAMES_RECORD_FIXED_BYTES) + r.path.size());
  unsigned char* p = b.data();
  putI32(p + NAMES_KIND_AT, r.kind);
  putI64(p + NAMES_OFFSET_AT, r.offset);
  putI64(p + NAMES_REPLACES_AT, r.replaces);
  putI32(p + NAMES_PATHLEN_AT, static_cast<int32_t>(r.path.size()));
  memcpy(p + NAMES_RECORD_FIXED_BYTES, r.path.data(), r.path.size());
  const uint32_t begin = crc32c(r.path.data(), r.path.size(),
                                crc32c(p + NAMES_KIND_AT, static_cast<size_t>(NAMES_COMMIT_AT - NAMES_KIND_AT)));
  putI32(p + NAMES_BEGIN_CHECK_AT, static_cast<int32_t>(begin));
  encodeCommitPart(r, p + NAMES_COMMIT_AT);
  return b;
}

std::vector<unsigned char> encodeCatalogue(int32_t pageSize, double growthFactor, TEXTPTR start,
                                           const std::vector<CatalogueRecord>& records) {
  std::vector<unsigned char> bytes = encodeCatalogueHeader(pageSize, growthFactor, start);
  for (const CatalogueRecord& r : records) {
    std::vector<unsigned char> b = encodeCatalogueRecord(r);
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  return bytes;
}

std::vector<unsigned char> encodeCatalogueRecordV1(const CatalogueRecord& r) {
  std::vector<unsigned char> b(static_cast<size_t>(NAMES_V1_RECORD_FIXED_BYTES) + r.path.size());
  unsigned char* p = b.data();
  putI64(p, r.offset);
  putI64(p + NAMES_V1_REPLACES_AT, r.replaces);
  putI64(p + NAMES_V1_MTIME_AT, r.mtimeSec);
  putI64(p + NAMES_V1_MTIME_NSEC_AT, r.mtimeNsec);
  putI32(p + NAMES_V1_PATHLEN_AT, static_cast<int32_t>(r.path.size()));
  putI64(p + NAMES_V1_BYTES_AT, r.bytes);
  putI64(p + NAMES_V1_WORDS_AT, r.removal() ? NAMES_V1_REMOVAL_WORDS : r.committed() ? r.words : -1);
  memcpy(p + NAMES_V1_RECORD_FIXED_BYTES, r.path.data(), r.path.size());
  return b;
}

namespace {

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

bool CatalogueWriter::openFile(std::string* message) {
  opened_ = false;
  openedFile_.reset();
  openedHeader_ = Catalogue{};
  openedWriteErrno_ = 0;
  // O_NONBLOCK: a FIFO in NAMESFILE's place must not block the open; it is
  // refused below, and a regular file's descriptor is made blocking again.
  int fd = ::open(NAMESFILE, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) {  // a file it may read but not write: read, and the insertions make no record
    openedWriteErrno_ = errno;
    fd = ::open(NAMESFILE, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    if (errno != ENOENT) {
      *message = systemError("cannot open");
      return false;
    }
    opened_ = true;
    return true;
  }
  struct stat st;
  bool empty = false;
  std::string why;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = std::string(NAMESFILE) + " is not a regular file";
  } else if (readCatalogueHeader(fd, &openedHeader_, &empty, &why) && !empty) {
    why = recordedParmsProblem(openedHeader_);
  }
  if (!why.empty()) {
    close(fd);
    *message = std::move(why);
    return false;
  }
  opened_ = true;
  if (empty) {  // as none: the first insertion writes its header
    close(fd);
    return true;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  openedFile_ = Stream::adoptMapped(fd, NAMESFILE, openedWriteErrno_ == 0);
  return true;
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
  const bool opened = opened_;  // by openFile: the file read, and written, is the one it opened
  const int writeErrno = openedWriteErrno_;
  opened_ = false;
  if (opened ? openedFile_ && !view.read(std::move(openedFile_), openedHeader_, &why) : !view.read(".", &why))
    return fail(why, error);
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
  // A record cut short cannot be read to tell what it was: the catalogue
  // is damaged, for the check to report and the rebuild to keep aside.
  if (c.cut)
    return fail("NAMESFILE is damaged: byte " + std::to_string(c.wholeBytes) +
                    ": a record is cut short (see wordindex-check)",
                error);
  // What an insertion stopped before its document's TAG leaves names
  // nothing: an uncommitted last record at TEXTFILE's end. It is cut off
  // below.
  int64_t keep = c.wholeBytes;
  lastOffset_ = c.last.offset;
  lastRemoval_ = c.lastRemoval;
  if (!c.unfinished.empty() && c.unfinished.back().offset >= textSize &&
      (c.removalsAt.empty() || c.unfinishedAt.back() > c.removalsAt.back())) {
    keep = c.unfinishedAt.back();
    c.unfinished.pop_back();
    c.unfinishedAt.pop_back();
    lastOffset_ = c.unfinished.empty() || c.lastCommitted.offset > c.unfinished.back().offset
                      ? c.lastCommitted.offset
                      : c.unfinished.back().offset;
  }
  newest_.clear();
  const size_t n = c.present ? view.offsets().size() : 0;  // none of a catalogue set aside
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
    if (opened) {
      file_ = view.takeFile();
      if (!file_->writable()) file_.reset();
      errno = writeErrno;
    } else {
      file_ = Stream::open(NAMESFILE, Stream::Mode::ReadWrite);
    }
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
  format_ = c.present ? namesFormat(c.format) : NAMES_FORMAT;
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

bool CatalogueWriter::sync() {
  if (file_) return fdatasync(file_->fd()) == 0;
  const int fd = ::open(NAMESFILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return true;  // none: nothing was written
  const bool ok = fdatasync(fd) == 0;
  const int err = errno;
  close(fd);
  errno = err;
  return ok;
}

void CatalogueWriter::reset() {
  file_.reset();
  opened_ = false;
  openedFile_.reset();
  openedWriteErrno_ = 0;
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
  const size_t fixed = static_cast<size_t>(format_.fixedBytes);
  for (; it != end; ++it) {  // paths whose hashes are equal: the one whose bytes are
    unsigned char b[NAMES_RECORD_FIXED_BYTES];
    if (!file_ || !file_->readAllAt(it->second, b, fixed)) continue;
    if (static_cast<size_t>(getI32(b + format_.pathLenAt)) != path.size()) continue;
    std::vector<unsigned char> whole(fixed + path.size());
    memcpy(whole.data(), b, fixed);
    if (!file_->readAllAt(it->second + format_.fixedBytes, whole.data() + fixed, path.size()) ||
        memcmp(whole.data() + fixed, path.data(), path.size()) != 0)
      continue;
    int64_t length;
    std::string why;
    if (!decodeCatalogueRecord(format_.version, whole.data(), static_cast<int64_t>(whole.size()), record, &length,
                               &why))
      continue;
    return it;
  }
  return newest_.end();
}

const CatalogueRecord* CatalogueWriter::latest(const std::string& path) {
  std::string error;
  if (!open(&error)) return nullptr;
  return find(path, &found_) != newest_.end() && found_.committed() && !found_.removal() ? &found_ : nullptr;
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
    std::vector<unsigned char> h = encodeCatalogueHeader(PAGESIZE, GF, offset);
    if (!file_->tryWriteAt(0, h.data(), h.size())) {  // cut back: no half header stays
      file_->tryTruncate(0);
      return fail(systemError("cannot write"), error);
    }
    cat_.present = true;
    cat_.pageSize = PAGESIZE;
    cat_.growthFactor = GF;
    cat_.start = offset;
    format_ = NAMES_FORMAT;
  }
  CatalogueRecord older;
  pendingOlder_ = find(path, &older);
  // After a removal the path's document is gone: the new one replaces nothing.
  const TEXTPTR replaces = pendingOlder_ != newest_.end() && !older.removal() ? older.offset : -1;
  pending_ = CatalogueRecord{};
  pending_.offset = offset;
  pending_.bytes = static_cast<int64_t>(st.st_size);
  pending_.mtimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
  pending_.mtimeNsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
  pending_.words = -1;
  pending_.replaces = replaces;
  pending_.path = path;
  pending_.state = RecordState::Begun;
  std::vector<unsigned char> b =
      format_.version == 1 ? encodeCatalogueRecordV1(pending_) : encodeCatalogueRecord(pending_);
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

bool CatalogueWriter::commit(int64_t bytes, int64_t words, const Hash128& hash, std::string* error) {
  if (pendingAt_ < 0) {
    *error = "no insertion to commit";
    return false;
  }
  const int64_t at = pendingAt_;
  pendingAt_ = -1;
  lastOffset_ = pendingOffset_;
  // The record stays uncommitted if this write fails: the checker then
  // reports the document, and the rebuild completes the record. In the
  // current format the commit part carries its own checksum, so a write
  // torn by a power loss is told from a commit.
  pending_.state = RecordState::Committed;
  pending_.bytes = bytes;
  pending_.words = words;
  pending_.hash = hash;
  unsigned char b[NAMES_COMMIT_BYTES];
  bool written;
  if (format_.version == 1) {
    putI64(b, bytes);
    putI64(b + NAMES_V1_WORDS_AT - NAMES_V1_BYTES_AT, words);
    written = file_->tryWriteAt(at + NAMES_V1_BYTES_AT, b, NAMES_V1_COMMIT_BYTES);
  } else {
    encodeCommitPart(pending_, b);
    written = file_->tryWriteAt(at + NAMES_COMMIT_AT, b, sizeof b);
  }
  if (!written) {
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
  const size_t fixed = static_cast<size_t>(format_.fixedBytes);
  std::vector<unsigned char> whole;
  for (const auto& [hash, at] : newest_) {
    unsigned char b[NAMES_RECORD_FIXED_BYTES];
    if (!file_->readAllAt(at, b, fixed)) continue;
    const size_t pathLen = static_cast<size_t>(std::max(getI32(b + format_.pathLenAt), 0));
    whole.assign(b, b + fixed);
    whole.resize(fixed + pathLen);
    CatalogueRecord r;
    int64_t length;
    if (!file_->readAllAt(at + format_.fixedBytes, whole.data() + fixed, pathLen) ||
        !decodeCatalogueRecord(format_.version, whole.data(), static_cast<int64_t>(whole.size()), &r, &length, &error))
      continue;
    if (r.committed() && !r.removal()) paths.push_back(std::move(r.path));
  }
  return paths;
}

bool CatalogueWriter::remove(const std::string& path, TEXTPTR textSize, std::string* error) {
  error->clear();
  if (!open(error)) return false;
  CatalogueRecord older;
  auto it = find(path, &older);
  if (it == newest_.end() || !older.committed() || older.removal()) return false;  // no document of the path
  if (textSize <= lastOffset_ || textSize < lastRemoval_) {
    *error = "NAMESFILE records a document at offset " + std::to_string(std::max(lastOffset_, lastRemoval_)) +
             ", but TEXTFILE ends at " + std::to_string(textSize);
    return false;
  }
  CatalogueRecord r;
  r.kind = NAMES_KIND_REMOVAL;
  r.offset = textSize;
  r.replaces = older.offset;
  r.bytes = r.words = 0;
  r.path = path;
  r.state = RecordState::Committed;
  std::vector<unsigned char> b = format_.version == 1 ? encodeCatalogueRecordV1(r) : encodeCatalogueRecord(r);
  const int64_t at = file_->size();
  if (!file_->tryWriteAt(at, b.data(), b.size())) return fail(systemError("cannot write"), error);
  it->second = at;
  lastRemoval_ = textSize;
  return true;
}

bool CatalogueWriter::retime(const std::string& path, const struct stat& st, std::string* error) {
  if (!open(error)) return false;
  CatalogueRecord r;
  auto it = find(path, &r);
  if (it == newest_.end() || !r.committed() || r.removal() || format_.version == 1) {
    *error = "no record to give the new time";
    return false;
  }
  r.mtimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
  r.mtimeNsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
  unsigned char b[NAMES_COMMIT_BYTES];
  encodeCommitPart(r, b);
  if (!file_->tryWriteAt(it->second + NAMES_COMMIT_AT, b, sizeof b)) return fail(systemError("cannot write"), error);
  return true;
}

void CatalogueWriter::abandon() {
  if (pendingAt_ < 0) return;
  const int64_t at = pendingAt_;
  pendingOlder_ = newest_.end();
  pendingAt_ = -1;
  // A copy undone while TEXTFILE could not be cut back leaves the bytes of
  // no document at the record's offset: the record says so (withdrawn), so
  // that the rebuild can tell that fragment from a document.
  if (fptext && fptext->size() > pendingOffset_ && format_.version == 2) {
    pending_.state = RecordState::Withdrawn;
    unsigned char b[NAMES_COMMIT_BYTES];
    encodeCommitPart(pending_, b);
    if (file_->tryWriteAt(at + NAMES_COMMIT_AT, b, sizeof b)) {
      lastOffset_ = pendingOffset_;
      return;
    }
  }
  if (!file_->tryTruncate(at)) {
    std::string ignored;
    fail(systemError("cannot shorten"), &ignored);
  }
}

bool recordParms(std::string* error) {
  auto f = Stream::open(NAMESFILE, Stream::Mode::ReadWrite);
  if (!f) {
    if (errno == ENOENT) return true;
    *error = systemError("cannot open");
    return false;
  }
  unsigned char h[NAMES_HEADER_BYTES];
  if (!f->readAllAt(0, h, NAMES_HEADER_BYTES_V1)) {
    *error = "NAMESFILE is damaged: shorter than its header";
    return false;
  }
  std::vector<unsigned char> b = encodeCatalogueHeader(PAGESIZE, GF, getI64(h + NAMES_START_AT));
  if (memcmp(h, NAMES_MAGIC_V1, sizeof NAMES_MAGIC_V1) == 0) {  // the older format: no checksum
    memcpy(b.data(), NAMES_MAGIC_V1, sizeof NAMES_MAGIC_V1);
    b.resize(NAMES_HEADER_BYTES_V1);
  }
  if (!f->tryWriteAt(0, b.data(), b.size()) || fdatasync(f->fd()) != 0) {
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
  std::vector<unsigned char> h = encodeCatalogueHeader(PAGESIZE, GF, start);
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
  const std::vector<unsigned char> all = encodeCatalogue(PAGESIZE, GF, start, records);
  if (!f->tryWriteAt(0, all.data(), all.size()) || fdatasync(f->fd()) != 0) {
    *error = std::string("cannot write ") + name + ": " + strerror(errno);
    return false;
  }
  return true;
}
