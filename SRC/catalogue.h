// The catalogue NAMESFILE: where each document of TEXTFILE came from (its
// layout is at the top of def.h). Insertion appends a record before it
// writes the document and commits it after the last word is in the index;
// readers name documents by committed records only. The catalogue is kept
// beside the three files of the interactive program and never changes what
// that program does: an insertion it cannot record goes on without a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <memory>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include "Stream.h"
#include "def.h"
#include "littleEndian.h"

inline constexpr const char* NAMESFILE = "NAMESFILE";
inline constexpr unsigned char NAMES_MAGIC[8] = {'N', 'A', 'M', 'E', 'S', 'F', 'L', '1'};
inline constexpr int64_t NAMES_HEADER_BYTES = 28;
inline constexpr int64_t NAMES_RECORD_FIXED_BYTES = 52;  // a record without its path
// Offsets of a record's fields (the table in def.h); the document's offset is at 0.
inline constexpr int64_t NAMES_REPLACES_AT = 8;
inline constexpr int64_t NAMES_MTIME_AT = 16;  // seconds, then nanoseconds
inline constexpr int64_t NAMES_PATHLEN_AT = 32;
inline constexpr int64_t NAMES_BYTES_AT = 36;  // the length, then the word count: the commit's one write
inline constexpr int64_t NAMES_WORDS_AT = 44;
// The word count that marks a removal record (def.h: record kinds).
inline constexpr int64_t NAMES_REMOVAL_WORDS = -2;
// Longest path a record may hold; longer stored lengths are damage.
inline constexpr int64_t MAX_NAME_BYTES = int64_t{1} << 20;

struct CatalogueRecord {
  TEXTPTR offset;        // the document's TAG offset in TEXTFILE
  int64_t bytes;         // the document's length in TEXTFILE, TAG excluded
  int64_t mtimeSec;      // the source's modification time (seconds, nanoseconds)
  int64_t mtimeNsec;
  int64_t words;         // words the scanner cut from the document, common words included
  TEXTPTR replaces;      // offset of the older document of the same path it replaces, or -1
                         // (a removal record: the document it removes)
  std::string path;      // absolute path, any bytes (blanks, newlines)
  bool removal() const { return words == NAMES_REMOVAL_WORDS; }
};

// The fixed fields of the record at p (NAMES_RECORD_FIXED_BYTES bytes), its
// path left empty; recordPathLength gives the stored length of the path.
inline int64_t recordPathLength(const unsigned char* p) { return getI32(p + NAMES_PATHLEN_AT); }
inline CatalogueRecord decodeRecordFields(const unsigned char* p) {
  return CatalogueRecord{getI64(p), getI64(p + NAMES_BYTES_AT), getI64(p + NAMES_MTIME_AT),
                         getI64(p + NAMES_MTIME_AT + 8), getI64(p + NAMES_WORDS_AT), getI64(p + NAMES_REPLACES_AT),
                         std::string()};
}

// Where a record's document lies, as the test of a catalogue against
// TEXTFILE needs it.
struct RecordSpan {
  TEXTPTR offset = -1;  // -1: no such record
  int64_t bytes = 0;    // committed: the document's length; else the source's size when opened
  bool committed = false;
};

struct Catalogue {
  bool present = false;  // false: no NAMESFILE (a directory made before catalogues)
  int32_t pageSize = 0;  // the parms the database was made with
  double growthFactor = 0;
  TEXTPTR start = 0;     // documents from this offset on were inserted with the catalogue
  std::vector<CatalogueRecord> records;  // committed, in increasing offset order

  // Insertions that stopped before they committed leave their records
  // (words -1, bytes the source's size when it was opened) wherever they
  // stand, later records after them; one stopped while appending its record
  // leaves a record cut short at the end.
  std::vector<CatalogueRecord> unfinished;  // uncommitted records, whole, in offset order
  std::vector<int64_t> unfinishedAt;        // where each begins in NAMESFILE
  // Removal records, whole, in their order, and where each begins; the
  // offset of the last one (-1: none), which TEXTFILE must reach.
  std::vector<CatalogueRecord> removals;
  std::vector<int64_t> removalsAt;
  TEXTPTR lastRemoval = -1;
  int64_t wholeBytes = 0;                   // NAMESFILE bytes up to the end of the last whole record
  bool cut = false;                         // bytes after wholeBytes that are no whole record
  bool interrupted() const { return !unfinished.empty() || cut; }

  // The first record, the last committed one and the last one: what
  // textMismatch looks at.
  RecordSpan first, lastCommitted, last;
};

// Reads NAMESFILE of the working directory; never trusts a stored length or
// offset. A damaged catalogue gives false with the reason in *error and
// out->present true; a file that cannot be opened or read, false with
// present false. No file: true with present false.
bool readCatalogue(Catalogue* out, std::string* error);
// The same for NAMESFILE in `dir`.
bool readCatalogueIn(const std::string& dir, Catalogue* out, std::string* error);

// NAMESFILE read by readCatalogue's checks and verdicts, for a reader that
// needs few of its paths (the search): the file kept as read, each
// committed record found by where it begins in the mapped file, no path
// copied. A large catalogue then costs one pass.
class CatalogueView {
 public:
  // Reads NAMESFILE in `dir`: false with the reason when it is damaged;
  // true with header().present false when there is none. A catalogue that
  // does not describe TEXTFILE of `dir` (textMismatch) names nothing: it is
  // read with no record, its start at TEXTFILE's end, and stale() says why.
  bool read(const std::string& dir, std::string* error);
  // The header's fields and the uncommitted records; its records are empty.
  const Catalogue& header() const { return cat_; }
  // Why the catalogue is of another TEXTFILE, or "".
  const std::string& stale() const { return stale_; }
  // Whether document d is one whose insertion did not commit.
  bool unfinished(TEXTPTR d) const;
  // The documents that removal records remove, ascending.
  const std::vector<TEXTPTR>& removed() const { return removed_; }
  // The committed records' documents, ascending.
  const std::vector<TEXTPTR>& offsets() const { return offsets_; }
  // The record of document d, or -1.
  ptrdiff_t find(TEXTPTR d) const;
  // The fields of committed record i; the path lives as long as the view.
  TEXTPTR replaces(size_t i) const;
  int64_t bytes(size_t i) const;
  int64_t words(size_t i) const;
  std::string_view path(size_t i) const;
  // Where committed record i begins in NAMESFILE.
  int64_t recordAt(size_t i) const { return at_[i]; }
  // NAMESFILE is read in place: true, with the report, once another program
  // has shortened it (its bytes then read as zeros).
  bool shortened(std::string* message) const;

 private:
  Catalogue cat_;
  std::string stale_;
  std::unique_ptr<Stream> file_;
  const unsigned char* bytes_ = nullptr;  // the file as mapped, or copy_
  std::vector<unsigned char> copy_;
  std::vector<int64_t> at_;  // where each committed record begins in bytes_
  std::vector<TEXTPTR> offsets_;
  std::vector<TEXTPTR> removed_;
};

// The parms as set (PAGESIZE, GF) against those recorded in NAMESFILE of the
// working directory: true when they agree or no catalogue records any. Else
// false with one line in *message naming both, or saying why NAMESFILE's
// header cannot be read (then *unreadable, when given, is set).
bool recordedParmsMatch(std::string* message, bool* unreadable = nullptr);

// Rewrites the recorded parms with those set (the rebuild moves a collection
// to them). False with the reason when NAMESFILE cannot be written.
bool recordParms(std::string* error);

// Whether the catalogue `c` can describe TEXTFILE as it is (open on
// `textFd`, `textSize` bytes): "" or, in a few words, why not. It looks at
// the start and at the first, the last committed and the last record only:
// each must lie at a document of TEXTFILE, a committed one ending where the
// next document begins or where TEXTFILE ends, and the start at a document
// or at TEXTFILE's end. A catalogue that fails is of another TEXTFILE (one
// removed or replaced): it names nothing.
std::string textMismatch(const Catalogue& c, int textFd, int64_t textSize);

// Renames NAMESFILE of the working directory to the first free name of
// NAMESFILE.stale-1, NAMESFILE.stale-2, ... (`kind` "stale"; "damaged"
// likewise): true with that name in *aside, or false with the reason.
bool setCatalogueAside(const char* kind, std::string* aside, std::string* error);

// Writes a new NAMESFILE of a header alone, recording the parms set and the
// start `start`. False with the reason when it cannot be made.
bool startCatalogue(TEXTPTR start, std::string* error);

// Writes a whole catalogue under `name` (made anew, with the owner and mode
// of NAMESFILE): the header with the parms set and `start`, then
// `records`, each committed, in their order; on the disk when it returns
// true. False with the reason.
bool writeCatalogueFile(const char* name, TEXTPTR start, const std::vector<CatalogueRecord>& records,
                        std::string* error);

// The rebuild's repairs, once the index holds every document of TEXTFILE
// (`textSize` bytes): each uncommitted record whose document is in TEXTFILE
// is committed with its length and word count there; a record cut short,
// or an uncommitted last record whose document never reached TEXTFILE, is
// cut off. A damaged catalogue, or one of another TEXTFILE (textMismatch),
// is set aside and a new one started at TEXTFILE's end, and *note says so.
// False with the reason when NAMESFILE cannot be read or written.
bool settleCatalogue(int64_t textSize, std::string* note, std::string* error);

// The name a file given as `name` is catalogued under: its directory made
// absolute with every symbolic link and ".." resolved, then its own name as
// given (a link keeps the name it was given by).
std::string cataloguePath(const std::string& name);

// The catalogue as the inserting process keeps it: read on the first
// insertion, appended to by each. What stays in memory is small and fixed
// per distinct path (a hash and where its newest record lies in NAMESFILE);
// a record itself is read from the file when it is asked for.
class CatalogueWriter {
 public:
  // Reads NAMESFILE (if there is one) for the insertions to come. False,
  // with the reason, when it cannot be read (damaged, unreadable) or not
  // opened for writing: the insertions of this process then make no record
  // (begin fails at once). A catalogue of another TEXTFILE (textMismatch) is
  // set aside, and the next insertion starts a new one. An uncommitted last
  // record whose document never reached TEXTFILE (the insertion stopped
  // before it wrote, or its copy was undone), or a record cut short, is
  // dropped: nothing of it is in the other files. Uncommitted records whose
  // documents are in TEXTFILE stay for the rebuild to complete; the next
  // records follow them.
  bool open(std::string* error);
  // What open found that the user should hear of, one line each (a
  // catalogue set aside, insertions that did not finish): handed over once.
  std::vector<std::string> takeNotes();
  // The uncommitted records whose documents are in TEXTFILE.
  size_t unfinished() const { return unfinished_; }
  // Whether NAMESFILE failed for the rest of the process (open, or a
  // write); the first call after that failure says true, the later ones
  // false, so that the reason is told once.
  bool failedAndUntold();
  bool failed() const { return !failed_.empty(); }
  // Reads or creates NAMESFILE for an insertion at `offset` (TEXTFILE's
  // size), appends the record of `path` (uncommitted) and returns true; or
  // returns false with the reason (nothing written).
  bool begin(const std::string& path, const struct stat& st, TEXTPTR offset, std::string* error);
  // Commits the record begun: the document has `bytes` bytes and `words` words.
  bool commit(int64_t bytes, int64_t words, std::string* error);
  // Takes back the record begun (the insertion wrote no document).
  void abandon();
  // The newest record of `path` when it is committed, or null (also when
  // NAMESFILE cannot be read; begin then says why). It stays valid until
  // the next call.
  const CatalogueRecord* latest(const std::string& path);
  // Drops what is read; the next begin reads NAMESFILE again.
  void reset();
  // The paths whose newest record is a committed document: the files the
  // collection holds by name, in no particular order. Empty when NAMESFILE
  // cannot be read.
  std::vector<std::string> livePaths();
  // Records that the file of `path` is gone: a removal record of its
  // newest document, appended (TEXTFILE ends at `textSize`). False with the
  // reason when the path names no document (*error "" then) or NAMESFILE
  // cannot be written.
  bool remove(const std::string& path, TEXTPTR textSize, std::string* error);
  // Whether `st` describes NAMESFILE (the file open for the insertions, or
  // before there is one, the file of that name in the directory).
  bool isCatalogue(const struct stat& st);

 private:
  using Newest = std::unordered_multimap<uint64_t, int64_t>;  // hash of a path -> where its newest record begins
  bool load(std::string* error);
  bool fail(std::string why, std::string* error);  // the rest of the process makes no record
  // The entry of `path` in newest_, with its record read into *record; or
  // newest_.end().
  Newest::iterator find(const std::string& path, CatalogueRecord* record);
  bool loaded_ = false;
  std::string failed_;  // why NAMESFILE failed for the rest of the process, or ""
  bool told_ = false;   // failedAndUntold has said true
  Catalogue cat_;  // the header; no records
  TEXTPTR lastOffset_ = -1;  // the document of the last record
  TEXTPTR lastRemoval_ = -1; // the offset of the last removal record
  size_t unfinished_ = 0;
  std::vector<std::string> notes_;
  Newest newest_;  // one entry per distinct path
  CatalogueRecord found_;  // what latest returns
  std::unique_ptr<Stream> file_;
  int64_t pendingAt_ = -1;  // NAMESFILE offset of the record begun
  std::string pendingPath_;
  TEXTPTR pendingOffset_ = -1;
  Newest::iterator pendingOlder_;  // the entry of the begun record's path, or newest_.end()
};

// The writer of this process (wordindex and wordindex-add insert through it).
CatalogueWriter& catalogueWriter();
