// The catalogue NAMESFILE: where each document of TEXTFILE came from (its
// layout is at the top of def.h). Insertion appends a record before it
// writes the document and commits it after the last word is in the index;
// readers see committed records only.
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
// Longest path a record may hold; longer stored lengths are damage.
inline constexpr int64_t MAX_NAME_BYTES = int64_t{1} << 20;

struct CatalogueRecord {
  TEXTPTR offset;        // the document's TAG offset in TEXTFILE
  int64_t bytes;         // the document's length in TEXTFILE, TAG excluded
  int64_t mtimeSec;      // the source's modification time (seconds, nanoseconds)
  int64_t mtimeNsec;
  int64_t words;         // words the scanner cut from the document, common words included
  TEXTPTR replaces;      // offset of the older document of the same path it replaces, or -1
  std::string path;      // absolute path, any bytes (blanks, newlines)
};

// The fixed fields of the record at p (NAMES_RECORD_FIXED_BYTES bytes), its
// path left empty; recordPathLength gives the stored length of the path.
inline int64_t recordPathLength(const unsigned char* p) { return getI32(p + NAMES_PATHLEN_AT); }
inline CatalogueRecord decodeRecordFields(const unsigned char* p) {
  return CatalogueRecord{getI64(p), getI64(p + NAMES_BYTES_AT), getI64(p + NAMES_MTIME_AT),
                         getI64(p + NAMES_MTIME_AT + 8), getI64(p + NAMES_WORDS_AT), getI64(p + NAMES_REPLACES_AT),
                         std::string()};
}

struct Catalogue {
  bool present = false;  // false: no NAMESFILE (a directory made before catalogues)
  int32_t pageSize = 0;  // the parms the database was made with
  double growthFactor = 0;
  TEXTPTR start = 0;     // documents from this offset on have a record; older ones have no name
  std::vector<CatalogueRecord> records;  // in increasing offset order

  // The tail after the committed records: an insertion that stopped before
  // it committed leaves its record there (words -1, bytes the source's size
  // when it was opened), or, stopped while appending it, a record cut short.
  int64_t committedBytes = 0;               // NAMESFILE bytes up to the last committed record
  std::optional<CatalogueRecord> pending;   // the uncommitted record, whole
  bool cut = false;                         // bytes after committedBytes that are no whole record
  bool interrupted() const { return pending.has_value() || cut; }
};

// Reads NAMESFILE of the working directory; never trusts a stored length or offset (a damaged
// catalogue gives false with the reason in *error). No file: true with present == false.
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
  // true with header().present false when there is none.
  bool read(const std::string& dir, std::string* error);
  // The header's fields and the tail (pending, cut); its records are empty.
  const Catalogue& header() const { return cat_; }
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
  std::unique_ptr<Stream> file_;
  const unsigned char* bytes_ = nullptr;  // the file as mapped, or copy_
  std::vector<unsigned char> copy_;
  std::vector<int64_t> at_;  // where each committed record begins in bytes_
  std::vector<TEXTPTR> offsets_;
};

// The parms as set (PAGESIZE, GF) against those recorded in NAMESFILE of the
// working directory: true when they agree or no catalogue records any. Else
// false with one line in *message naming both, or saying why NAMESFILE's
// header cannot be read (then *unreadable, when given, is set).
bool recordedParmsMatch(std::string* message, bool* unreadable = nullptr);

// Rewrites the recorded parms with those set (the rebuild moves a collection
// to them). False with the reason when NAMESFILE cannot be written.
bool recordParms(std::string* error);

// Ends an interrupted tail once the index holds the document (a rebuild has
// indexed all of TEXTFILE): a pending record whose document is in TEXTFILE
// is committed with its length and word count there; a record cut short or
// one whose document never reached TEXTFILE is cut off. `textSize` is
// TEXTFILE's size. False with the reason when NAMESFILE cannot be written.
bool settleInterruptedRecord(int64_t textSize, std::string* error);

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
  // Reads NAMESFILE (if there is one) for the insertions to come: false,
  // with the reason, when it is damaged or an earlier insertion did not
  // finish. An uncommitted record whose document never reached TEXTFILE
  // (the insertion stopped before it wrote, or its copy was undone) is
  // dropped here: nothing of it is in the other files.
  bool open(std::string* error);
  // Reads or creates NAMESFILE for an insertion at `offset` (TEXTFILE's
  // size), appends the record of `path` (uncommitted) and returns true; or
  // returns false with the reason (nothing written).
  bool begin(const std::string& path, const struct stat& st, TEXTPTR offset, std::string* error);
  // Commits the record begun: the document has `bytes` bytes and `words` words.
  bool commit(int64_t bytes, int64_t words, std::string* error);
  // Takes back the record begun (the insertion wrote no document).
  void abandon();
  // The newest committed record of `path`, or null (also when NAMESFILE
  // cannot be read; begin then says why). It stays valid until the next call.
  const CatalogueRecord* latest(const std::string& path);
  // Drops what is read; the next begin reads NAMESFILE again.
  void reset();
  // Whether `st` describes NAMESFILE (the file open for the insertions, or
  // before there is one, the file of that name in the directory).
  bool isCatalogue(const struct stat& st);

 private:
  using Newest = std::unordered_multimap<uint64_t, int64_t>;  // hash of a path -> where its newest record begins
  bool load(std::string* error);
  // The entry of `path` in newest_, with its record read into *record; or
  // newest_.end().
  Newest::iterator find(const std::string& path, CatalogueRecord* record);
  bool loaded_ = false;
  Catalogue cat_;  // the header and the tail; no records
  TEXTPTR lastOffset_ = -1;  // the document of the last committed record
  Newest newest_;  // one entry per distinct path
  CatalogueRecord found_;  // what latest returns
  std::unique_ptr<Stream> file_;
  int64_t pendingAt_ = -1;  // NAMESFILE offset of the record begun
  Newest::iterator pendingOlder_;  // the entry of the begun record's path, or newest_.end()
};

// The writer of this process (wordindex and wordindex-add insert through it).
CatalogueWriter& catalogueWriter();
