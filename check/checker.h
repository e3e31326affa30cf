// The checker's own header, included only by the checker's files named
// below: the class Checker, whose one run checks the rules listed in
// check.h, and what its parts share. Each file holds the members for one
// structure: checkDatabase.cpp the run, the rebuild's leftovers and the
// entry points of check.h; checkTree.cpp B-TREE_FILE; checkPostings.cpp
// POSTINGSFILE; checkDocuments.cpp TEXTFILE's documents against the index;
// checkCatalogue.cpp NAMESFILE.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "PageView.h"
#include "Stream.h"
#include "catalogue/catalogue.h"
#include "check.h"
#include "def.h"
#include "postingRecord.h"

namespace checkerDetail {

// printf into a string, of any length.
inline std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline std::string fmt(const char* format, ...) {
  va_list ap, again;
  va_start(ap, format);
  va_copy(again, ap);
  char buf[256];
  int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  std::string s;
  if (n >= 0 && static_cast<size_t>(n) < sizeof buf) {
    s.assign(buf, static_cast<size_t>(n));
  } else if (n >= 0) {
    s.resize(static_cast<size_t>(n) + 1);
    vsnprintf(s.data(), s.size(), format, again);
    s.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return s;
}

// The type of every figure the reports print with %lld.
using ll = long long;

// A key as it appears in a report: as a recorded path is shown, printable
// bytes as they are, others (and the quote and backslash) as \xNN.
inline std::string shown(const char* key, int64_t len) {
  return shownPath(std::string_view(key, len > 0 ? static_cast<size_t>(len) : 0));
}

inline std::string shown(const KeyRecord& e) { return shown(e.StoredKey, e.KeyLen); }

// A key bounding a subtree: keys below it lie in (low, high]. page 0: no bound.
struct Bound {
  std::string key;
  PAGENO page = 0;  // the non-leaf page the separator stands in
};

// A non-leaf page on the path from page 1 whose children are being visited.
struct Frame {
  OwnedPage page;
  KeyRecord* next;  // the entry whose child comes next; null: the final child
  NUMKEYS nextIndex;
  bool done;        // the final child has been visited
  Bound low, high;  // bounds of this page's keys
  Bound previous;   // the separator left of the next child
  int depth;
};

// A posting record found in use by a key or on a free list.
struct Record {
  int64_t off;
  int64_t bytes;
  int cls;
  bool free;
  PAGENO page;      // in use: the leaf holding the key
  std::string key;  // in use: the key, as shown
};

// The check of one database directory: run() opens its files and checks
// each structure in turn, into the report it returns.
class Checker {
 public:
  Checker(const std::string& dir, DocumentCheck documents) : dir_(dir), documents_(documents) {}
  CheckReport run();

 private:
  // checkDatabase.cpp: the run and its helpers, the rebuild's leftovers (rule 9).
  void problem(std::string line);
  bool readAt(Stream& s, int64_t off, void* buf, size_t n);
  std::unique_ptr<Stream> openFile(const char* name);
  void checkRebuildLeftovers();

  // checkTree.cpp: B-TREE_FILE (rules 3 to 5).
  void walkTree();
  void visit(PAGENO child, PAGENO parent, const Bound& low, const Bound& high, int depth, std::vector<Frame>& path);
  OwnedPage readPage(PAGENO pg);
  std::string whyUndecodable(const PageProblem& why, NUMKEYS keys);
  void checkKeys(const PageHdr& page, const Bound& low, const Bound& high);
  void checkLeafChain();
  void reportOrphans();

  // checkPostings.cpp: POSTINGSFILE and the leaves' records in it (rules 2, 6 to 8).
  void readPostingsHeader();
  void checkPosting(PAGENO pg, NUMKEYS index, const KeyRecord& e);
  void checkSlots(const std::string& at, int64_t rec, int64_t count);
  void walkFreeLists();
  void checkOverlaps();

  // checkDocuments.cpp: TEXTFILE's documents, and each checked against the index (rules 1 and 10).
  void scanText();
  void checkDocuments();
  void checkDocument(size_t t);
  void checkLostIndex();
  int64_t forEachIndexableWord(TEXTPTR doc, const std::function<void(const char*)>& fn, int64_t* scanned = nullptr);
  bool listHolds(const char* word, TEXTPTR offset);

  // checkCatalogue.cpp: NAMESFILE (rule 11).
  void readNames();
  void checkCatalogue();

  bool isDocument(int64_t t) const { return std::binary_search(tags_.begin(), tags_.end(), t); }
  bool onRecordBoundary(int64_t off) const {
    return off >= POSTINGS_HEADER_BYTES && off < postSize_ && (off - POSTINGS_HEADER_BYTES) % 8 == 0;
  }
  // Bytes of a record of class k at off, or -1 when it would run past the end of the file.
  int64_t recordBytes(int64_t off, int k) const {
    int64_t slotsInFile = (postSize_ - off) / POSTING_FIELD_BYTES - 1;
    return LISTSIZE[k] > slotsInFile ? -1 : ::recordBytes(LISTSIZE[k]);
  }

  std::string dir_;
  DocumentCheck documents_;
  CheckReport report_;
  std::unique_ptr<Stream> btree_, post_, text_;

  std::vector<int64_t> tags_;  // offsets of the TAG bytes of TEXTFILE, ascending

  bool postingsUsable_ = false;
  int64_t postSize_ = 0;
  int64_t heads_[NUM_SIZE_CLASSES] = {};
  std::vector<Record> records_;
  // The posting list of each key by the key's weight (words of equal
  // weight share a key): its record's offset and count; a count of -1 marks
  // a key whose record was reported.
  struct List {
    int64_t rec, count;
  };
  std::unordered_map<double, List> lists_;

  Catalogue names_;
  std::string namesError_;     // NAMESFILE cannot be read: why
  std::string stale_;          // NAMESFILE is of another TEXTFILE: why (textMismatch)
  std::vector<uint8_t> inner_;  // per TAG: a byte 22 inside a catalogued file, not a document's start
  // Per TAG, what the catalogue says of it; meaningful when namesKnown_.
  enum : uint8_t { kNoRecord, kCommitted, kUnfinished };
  std::vector<uint8_t> recorded_;
  std::vector<int64_t> recordWords_;  // per TAG: the word count of its committed record, or -1
  CatalogueFit fit_;
  bool namesKnown_ = false;  // NAMESFILE read, and of this TEXTFILE

  PAGENO pages_ = 0;
  std::vector<unsigned char> image_;
  std::vector<PAGENO> from_;     // per page: 0 unreached, -1 page 1, else the parent it was reached from
  std::vector<uint8_t> usable_;  // per page: reached and decoded
  struct Leaf {
    PAGENO page, next;
  };
  std::vector<Leaf> leaves_;  // in key order
  int leafDepth_ = -1;
};

}  // namespace checkerDetail
