// catalogue/: NAMESFILE, the names of the documents: its layout (this
// header), reader (readCatalogue.cpp), writer (CatalogueWriter.cpp), its fit
// to TEXTFILE (fitCatalogue.cpp), repairs (repairCatalogue.cpp), the path a
// file is recorded under (cataloguePath.cpp), the CRC-32C of its records
// (crc32c.h) and the documents' content hash (contentHash.h); it reaches
// insertion through SRC/nameRecorder.h (catalogueNames.cpp). It may
// include SRC/ and platform/.
//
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
#include "contentHash.h"
#include "def.h"
#include "littleEndian.h"

inline constexpr const char* NAMESFILE = "NAMESFILE";
// The name the rebuild writes a new catalogue under before it renames it
// over NAMESFILE (beside B-TREE_FILE.rebuild and POSTINGSFILE.rebuild).
inline constexpr const char* REBUILD_NAMESFILE = "NAMESFILE.rebuild";

// The layout of NAMESFILE is the table at the top of def.h. Its mark tells
// the two formats apart: the current one, whose header and records carry
// checksums (CRC-32C), and the older one without them, which every reader
// still reads; the rebuild rewrites it in the current format.
inline constexpr unsigned char NAMES_MAGIC[8] = {'N', 'A', 'M', 'E', 'S', 'F', 'L', '2'};
inline constexpr unsigned char NAMES_MAGIC_V1[8] = {'N', 'A', 'M', 'E', 'S', 'F', 'L', '1'};

// The header: mark, page size (4), growth factor (a double, 8), start (8),
// and in the current format the checksum of those 28 bytes.
inline constexpr int64_t NAMES_MARK_BYTES = sizeof NAMES_MAGIC;
inline constexpr int64_t NAMES_PAGESIZE_AT = 8;
inline constexpr int64_t NAMES_GF_AT = 12;
inline constexpr int64_t NAMES_START_AT = 20;
inline constexpr int64_t NAMES_HEADER_CHECK_AT = 28;
inline constexpr int64_t NAMES_HEADER_BYTES = 32;
inline constexpr int64_t NAMES_HEADER_BYTES_V1 = 28;

// A record of the current format: its begin part (written once, when the
// insertion begins), its commit part (rewritten whole, in one write, when
// the insertion commits), then the path.
//
//   OFF SIZE FIELD
//     0   4  begin check: CRC-32C of bytes 4 to 27 and of the path
//     4   4  kind: 1, a document (any other kind is damage to this reader)
//     8   8  the document's TAG offset
//    16   8  older document of the same path it replaces, or -1
//    24   4  PathLen (1 to 2^20)
//    28   4  state: 0 begun, 1 committed, 2 withdrawn (see def.h)
//    32   8  the document's length, TAG excluded (begun: the source's size)
//    40   8  words scanned (-1 unless committed)
//    48   8  source modification time, seconds
//    56   8  ... and nanoseconds (0 to 999999999)
//    64  16  content hash of the document's bytes (ContentHash; 0 unless committed)
//    80   4  commit check: CRC-32C of bytes 28 to 79
//    84 ..   path: PathLen bytes, absolute
inline constexpr int64_t NAMES_BEGIN_CHECK_AT = 0;
inline constexpr int64_t NAMES_KIND_AT = 4;
inline constexpr int64_t NAMES_OFFSET_AT = 8;
inline constexpr int64_t NAMES_REPLACES_AT = 16;
inline constexpr int64_t NAMES_PATHLEN_AT = 24;
inline constexpr int64_t NAMES_COMMIT_AT = 28;  // the commit part, NAMES_COMMIT_BYTES long
inline constexpr int64_t NAMES_STATE_AT = 28;
inline constexpr int64_t NAMES_BYTES_AT = 32;
inline constexpr int64_t NAMES_WORDS_AT = 40;
inline constexpr int64_t NAMES_MTIME_AT = 48;  // seconds, then nanoseconds
inline constexpr int64_t NAMES_MTIME_NSEC_AT = 56;
inline constexpr int64_t NAMES_HASH_AT = 64;  // low 64 bits, then high
inline constexpr int64_t NAMES_HASH_HIGH_AT = 72;
inline constexpr int64_t NAMES_COMMIT_CHECK_AT = 80;
inline constexpr int64_t NAMES_COMMIT_BYTES = 56;
inline constexpr int64_t NAMES_RECORD_FIXED_BYTES = 84;  // a record without its path
inline constexpr int32_t NAMES_KIND_DOCUMENT = 1;
// A removal record (def.h: record kinds): the file of its path is gone.
inline constexpr int32_t NAMES_KIND_REMOVAL = 2;
// In the older format, which has no kind, the word count that marks one.
inline constexpr int64_t NAMES_V1_REMOVAL_WORDS = -2;

// A record of the older format (mark NAMESFL1), without checksums, kind or
// state (words -1: not committed) and without a content hash.
inline constexpr int64_t NAMES_V1_REPLACES_AT = 8;
inline constexpr int64_t NAMES_V1_MTIME_AT = 16;  // seconds, then nanoseconds
inline constexpr int64_t NAMES_V1_MTIME_NSEC_AT = 24;
inline constexpr int64_t NAMES_V1_PATHLEN_AT = 32;
inline constexpr int64_t NAMES_V1_BYTES_AT = 36;  // then the word count: the commit's one write
inline constexpr int64_t NAMES_V1_WORDS_AT = 44;
inline constexpr int64_t NAMES_V1_COMMIT_BYTES = 16;  // the length and the word count
inline constexpr int64_t NAMES_V1_RECORD_FIXED_BYTES = 52;

// Longest path a record may hold; longer stored lengths are damage.
inline constexpr int64_t MAX_NAME_BYTES = int64_t{1} << 20;

// Where a record stands. Begun: its insertion has not committed (it
// stopped, or is under way). Withdrawn: the copy was undone but TEXTFILE
// could not be cut back, so the bytes at its offset are the fragment of no
// document. Torn (never written): the commit part does not check out, a
// write of it torn by a power loss or damaged; the begin part does.
enum class RecordState : uint8_t { Begun = 0, Committed = 1, Withdrawn = 2, Torn = 3 };

struct CatalogueRecord {
  TEXTPTR offset = 0;    // the document's TAG offset in TEXTFILE
  int64_t bytes = 0;     // the document's length in TEXTFILE, TAG excluded
  int64_t mtimeSec = 0;  // the source's modification time (seconds, nanoseconds)
  int64_t mtimeNsec = 0;
  int64_t words = 0;     // words the scanner cut from the document, common words included; -1 unless committed
  TEXTPTR replaces = -1; // offset of the older document of the same path it replaces, or -1
  std::string path;      // absolute path, any bytes (blanks, newlines)
  RecordState state = RecordState::Committed;
  Hash128 hash;          // of the document's stored bytes, when committed in the current format
  bool hashed = false;   // hash holds one (false in the older format)
  // A removal record: `replaces` is the document it removes; its offset is
  // where the next document was to begin; bytes, words and times are 0.
  int32_t kind = NAMES_KIND_DOCUMENT;
  bool committed() const { return state == RecordState::Committed; }
  bool removal() const { return kind == NAMES_KIND_REMOVAL; }
};

// The two formats' fixed parts in one place: their sizes and where the
// fields that every reader needs stand.
struct NamesFormat {
  int version;  // 2 current, 1 older
  int64_t headerBytes, fixedBytes, pathLenAt, replacesAt, bytesAt, wordsAt;
};
inline constexpr NamesFormat NAMES_FORMAT = {2, NAMES_HEADER_BYTES, NAMES_RECORD_FIXED_BYTES, NAMES_PATHLEN_AT,
                                             NAMES_REPLACES_AT, NAMES_BYTES_AT, NAMES_WORDS_AT};
inline constexpr NamesFormat NAMES_FORMAT_V1 = {1, NAMES_HEADER_BYTES_V1, NAMES_V1_RECORD_FIXED_BYTES,
                                                NAMES_V1_PATHLEN_AT, NAMES_V1_REPLACES_AT, NAMES_V1_BYTES_AT,
                                                NAMES_V1_WORDS_AT};
inline const NamesFormat& namesFormat(int version) { return version == 1 ? NAMES_FORMAT_V1 : NAMES_FORMAT; }

// The record at p (`avail` bytes of the file from p on) in format
// `version`, checked in itself as every reader checks it: true with *r and
// its length in *length, else false with the reason.
bool decodeCatalogueRecord(int version, const unsigned char* p, int64_t avail, CatalogueRecord* r, int64_t* length,
                           std::string* why);

// The header of the current format, and a record of it (state, commit
// part and checksums as `r` says), as they are written.
std::vector<unsigned char> encodeCatalogueHeader(int32_t pageSize, double growthFactor, TEXTPTR start);
std::vector<unsigned char> encodeCatalogueRecord(const CatalogueRecord& r);
// The commit part of `r` (NAMES_COMMIT_BYTES bytes, its checksum last).
void encodeCommitPart(const CatalogueRecord& r, unsigned char* out);
// A whole catalogue of the current format: the header, then `records` in
// the order given (each as its state says).
std::vector<unsigned char> encodeCatalogue(int32_t pageSize, double growthFactor, TEXTPTR start,
                                           const std::vector<CatalogueRecord>& records);
// The same in the older format, for a catalogue that is still in it.
std::vector<unsigned char> encodeCatalogueRecordV1(const CatalogueRecord& r);

// Where a record's document lies, as the test of a catalogue against
// TEXTFILE needs it.
struct RecordSpan {
  TEXTPTR offset = -1;  // -1: no such record
  int64_t bytes = 0;    // committed: the document's length; else the source's size when opened
  bool committed = false;
};

// Bytes of NAMESFILE that hold no record that checks out, between two that
// do (or the header and one, or one and the end of the file).
struct CatalogueDamage {
  int64_t at, end;  // [at, end) of NAMESFILE
  std::string why;  // what was wrong with the record at `at`
};

struct Catalogue {
  bool present = false;  // false: no NAMESFILE (a directory made before catalogues)
  int format = 2;        // 1: the older format, without checksums
  int32_t pageSize = 0;  // the parms the database was made with
  double growthFactor = 0;
  TEXTPTR start = 0;     // documents from this offset on were inserted with the catalogue
  std::vector<CatalogueRecord> records;  // committed, in increasing offset order

  // Insertions that stopped before they committed leave their records
  // (words -1, bytes the source's size when it was opened) wherever they
  // stand, later records after them; one stopped while appending its record
  // leaves a record cut short at the end. Withdrawn records and records
  // whose commit is torn are here too (their state says).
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

  // What salvageCatalogue read past (never set by the other readers, which
  // refuse a damaged file): the header, when it does not check out (its
  // fields are then guessed: the parms set, the start of the first record),
  // and the stretches of bytes between the records that check out.
  std::string headerDamage;
  std::vector<CatalogueDamage> damage;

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

// TEXTFILE as the salvage and the fit below look at it.
struct TextDocuments {
  int64_t size = 0;
  const std::vector<TEXTPTR>* tags = nullptr;  // the offsets of its TAG bytes, ascending
  Stream* text = nullptr;                      // for the documents' bytes (the fit's content hashes)
};

// Reads NAMESFILE in `dir` as the checker and the rebuild do: nothing is
// refused, what does not check out is read past. A header that does not
// check out is noted in out->headerDamage (the parms set and the first
// record's offset stand in for its fields); bytes between two records that
// check out, or after the last one, in out->damage; after a bad record the
// reading goes on at the next place where a record checks out (and, in the
// older format, lies at a document of TEXTFILE whose length it gives; the
// record before the bad bytes is not believed there, as its own length may
// be the damage). With `bytes`, the file as read is left there. False only
// when NAMESFILE cannot be read (present false); none: true, present false.
bool salvageCatalogue(const std::string& dir, const TextDocuments& text, Catalogue* out,
                      std::vector<unsigned char>* bytes, std::string* error);

// What a record is to TEXTFILE.
enum class Fit : uint8_t {
  Fits,          // at a document of TEXTFILE, of the length (and content) it records
  Unwritten,     // not committed, at TEXTFILE's end: its document never reached TEXTFILE
  PastEnd,       // its document lies past TEXTFILE's end, wholly or in part
  NoDocument,    // no document of TEXTFILE begins at its offset
  WrongLength,   // no document begins where its length ends
  WrongContent,  // the document's bytes are not the ones it recorded (its content hash)
  // Its document's bytes are the ones it recorded, but where a TAG should
  // begin it or the next document, TEXTFILE holds a zero byte: a page that
  // a power cut kept from the disk. The rebuild writes the TAG back.
  LostTag,
};
struct RecordFit {
  Fit fit = Fit::Fits;
  std::string replaces;  // "" or why its `replaces` names no older document of its path
};
struct CatalogueFit {
  std::vector<RecordFit> records, unfinished;  // one per record of the catalogue
  // One per removal record: Fits, or PastEnd, or (in `replaces`) why the
  // document it removes is no committed one of its path.
  std::vector<RecordFit> removals;
  // No committed record fits (in the current format: with its content
  // hash), and a record or the start lies off the documents of TEXTFILE or
  // past its end, or a record whose commit is torn has nothing but its
  // offset to show: the catalogue is of another TEXTFILE (one removed,
  // emptied or replaced), or damaged throughout. Why, in a few words. (A
  // catalogue a committed record of which fits keeps what fits.)
  bool stale = false;
  std::string staleWhy;
  std::string startOff;  // "" or why the start is at no document of TEXTFILE (records fit)
};
// Holds every record of `c` to TEXTFILE: its offset at a TAG, a committed
// record's length ending at the next document or at TEXTFILE's end, and in
// the current format the content hash of its bytes; and each `replaces`
// to an older record of the same path, or to a document with no record.
CatalogueFit fitCatalogue(const Catalogue& c, const TextDocuments& text);
// A path as a report shows it: printable bytes as they are, others (and
// the quote and backslash) as \xNN.
std::string shownPath(std::string_view path);
// What is wrong with a removal record (fitCatalogue's removals), in a few
// words beginning "the removal record of ...", or "".
std::string removalProblem(const CatalogueRecord& r, const RecordFit& f, const TextDocuments& text);
// What is wrong with a record that does not fit, in a few words beginning
// "the record of ...", or "".
std::string fitProblem(const CatalogueRecord& r, const RecordFit& f, const TextDocuments& text);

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
  // The same of NAMESFILE in the working directory, already open as `file`
  // (a regular file) with `header` parsed from its first bytes: the header
  // is not judged again.
  bool read(std::unique_ptr<Stream> file, const Catalogue& header, std::string* error);
  // The file read, handed over (the view's paths and fields then live as
  // long as it does); null when there was none.
  std::unique_ptr<Stream> takeFile() { return std::move(file_); }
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
  // Drops what an earlier read held.
  void forget();
  // From the open file on: its bytes, `header` (or the header parsed here),
  // its records, and whether it describes TEXTFILE of `dir`.
  bool readOpened(const std::string& dir, const std::string& path, const Catalogue* header, std::string* error);
};

// The parms as set (PAGESIZE, GF) against those recorded in NAMESFILE of the
// working directory: true when they agree or no catalogue records any. Else
// false with one line in *message naming both, or saying why NAMESFILE's
// header cannot be read (then *unreadable, when given, is set).
bool recordedParmsMatch(std::string* message, bool* unreadable = nullptr);
// NAMESFILE's header, read from `fd` (the open file, a regular one) as
// recordedParmsMatch reads it: false with the same line when it cannot be
// read or is damaged; *empty when the file holds no byte.
bool readCatalogueHeader(int fd, Catalogue* header, bool* empty, std::string* message);
// The line recordedParmsMatch says of a header that records another parms
// than those set, or "" when they agree.
std::string recordedParmsProblem(const Catalogue& header);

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

// Writes a whole catalogue of the current format under `name` (made anew,
// with the owner and mode of NAMESFILE): the header with the parms set and
// `start`, then `records` in their order; on the disk when it returns
// true. False with the reason.
bool writeCatalogueFile(const char* name, TEXTPTR start, const std::vector<CatalogueRecord>& records,
                        std::string* error);

// The rebuild's repairs (repairCatalogue.cpp). First, of TEXTFILE, before
// the index is built: a TAG that a power cut left as a zero byte is
// written back where a record whose content hash matches proves it (at
// its offset, or where its document ends: Fit::LostTag); the fragment a
// failed roll-back left at the end of TEXTFILE (its record withdrawn, no
// document after it) is cut off, so that the rebuild does not take it for
// a document. One line in *notes for each; false with the reason when
// TEXTFILE cannot be written.
bool repairTextFile(std::vector<std::string>* notes, std::string* error);

// Then, once the index holds every document of TEXTFILE (`textSize`
// bytes): every record that fits TEXTFILE is kept (fitCatalogue), an
// uncommitted one whose document is in TEXTFILE committed with its length,
// word count and content hash there (a torn commit likewise, its
// modification time then unknown: 0), and the catalogue rewritten in the
// current format when it was in the older one. Only an uncommitted last
// record whose document never reached TEXTFILE is dropped without a word.
// Whatever else cannot be kept (damaged bytes, records past the end of
// TEXTFILE or off its documents) is reported in *notes, one line each, and
// the old file is kept beside the new one as NAMESFILE.damaged-N. A
// catalogue of which nothing fits TEXTFILE is set aside whole as
// NAMESFILE.stale-N and a new one begun at TEXTFILE's end. False with the
// reason when NAMESFILE cannot be read or written; it is then as it was.
bool settleCatalogue(int64_t textSize, std::vector<std::string>* notes, std::string* error);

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
  // Opens NAMESFILE once for the insertions to come (for reading and
  // writing; for reading where it cannot be written) and judges its header
  // as recordedParmsMatch does: false with the same line when it cannot be
  // opened or read, its header is damaged, or it records another parms.
  // The next open() then reads that file, and writes through it, instead of
  // opening NAMESFILE again; reset() drops it.
  bool openFile(std::string* message);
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
  // Commits the record begun: the document has `bytes` bytes, `words`
  // words and the content hash `hash`.
  bool commit(int64_t bytes, int64_t words, const Hash128& hash, std::string* error);
  // Takes back the record begun: the insertion wrote no document. Where
  // TEXTFILE still holds bytes from the record's offset on (its copy could
  // not be cut back), the record is kept, withdrawn, to mark them as the
  // fragment of no document; else it is cut off.
  void abandon();
  // The newest record of `path` when it is committed, or null (also when
  // NAMESFILE cannot be read; begin then says why). It stays valid until
  // the next call.
  const CatalogueRecord* latest(const std::string& path);
  // Drops what is read; the next begin reads NAMESFILE again.
  void reset();
  // Puts what the insertions wrote to NAMESFILE on the disk, through the
  // file they write; where none is open for them (a write of it failed, or
  // it could not be read), through the file of the name, opened again,
  // which holds what they wrote before. False (errno set) when that fails.
  bool sync();
  // The paths whose newest record is a committed document: the files the
  // collection holds by name, in no particular order. Empty when NAMESFILE
  // cannot be read.
  std::vector<std::string> livePaths();
  // Records that the file of `path` is gone: a removal record of its
  // newest document, appended (TEXTFILE ends at `textSize`). False with the
  // reason when the path names no committed document (*error "" then) or
  // NAMESFILE cannot be written.
  bool remove(const std::string& path, TEXTPTR textSize, std::string* error);
  // The file of latest(path), found to hold the same bytes under a new
  // modification time (st's): its record's commit part rewritten with it,
  // in one write, so that the next run takes the file as unchanged by its
  // time alone. False with the reason when NAMESFILE cannot be written.
  bool retime(const std::string& path, const struct stat& st, std::string* error);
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
  // What openFile opened and parsed, for the next load.
  bool opened_ = false;           // openFile judged NAMESFILE; a null openedFile_: there is none, or it is empty
  std::unique_ptr<Stream> openedFile_;
  Catalogue openedHeader_;
  int openedWriteErrno_ = 0;      // why it could not be opened for writing, or 0
  NamesFormat format_ = NAMES_FORMAT;  // of the file being appended to
  CatalogueRecord pending_{};          // the record begun, as written
  int64_t pendingAt_ = -1;  // NAMESFILE offset of the record begun
  std::string pendingPath_;
  TEXTPTR pendingOffset_ = -1;
  Newest::iterator pendingOlder_;  // the entry of the begun record's path, or newest_.end()
};

// The writer of this process (wordindex and wordindex-add insert through it).
CatalogueWriter& catalogueWriter();

// Makes the catalogue the names of the documents insertion records
// (nameRecorder.h): every program that may insert calls it at its start.
void installCatalogueNames();

// A new empty file `name` with the owner, group and permissions of the
// file `replaces` (when it exists): a rebuild run by root must not lock the
// owner out of the database. Null with errno set when it cannot be made so.
std::unique_ptr<Stream> createFileLike(const char* name, const char* replaces);
