// The structural check of the three database files (the rules are listed in
// check.h), with its two helpers: loading parms without ending the process
// and the summary line.
#include "check.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <unordered_map>
#include <sys/stat.h>
#include <unistd.h>

#include "PageView.h"
#include "descent.h"
#include "catalogue/catalogue.h"
#include "compaction.h"
#include "littleEndian.h"
#include "ops.h"
#include "postingRecord.h"

namespace {

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string fmt(const char* format, ...) {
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

using ll = long long;

// A key as it appears in a report: printable bytes as they are, others
// (and the quote and backslash) as \xNN.
std::string shown(const char* key, int64_t len) {
  std::string s;
  for (int64_t i = 0; i < len; i++) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
      s += static_cast<char>(c);
    else
      s += fmt("\\x%02x", c);
  }
  return s;
}

std::string shown(const KeyRecord& e) { return shown(e.StoredKey, e.KeyLen); }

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

class Checker {
 public:
  Checker(const std::string& dir, DocumentCheck documents) : dir_(dir), documents_(documents) {}
  CheckReport run();

 private:
  void problem(std::string line);
  bool readAt(Stream& s, int64_t off, void* buf, size_t n);
  std::unique_ptr<Stream> openFile(const char* name);

  void checkRebuildLeftovers();
  void scanText();
  void readPostingsHeader();
  void walkTree();
  void visit(PAGENO child, PAGENO parent, const Bound& low, const Bound& high, int depth, std::vector<Frame>& path);
  OwnedPage readPage(PAGENO pg);
  std::string whyUndecodable(const PageProblem& why, NUMKEYS keys);
  void checkKeys(const PageHdr& page, const Bound& low, const Bound& high);
  void checkPosting(PAGENO pg, NUMKEYS index, const KeyRecord& e);
  void checkSlots(const std::string& at, int64_t rec, int64_t count);
  void checkLeafChain();
  void reportOrphans();
  void walkFreeLists();
  void checkOverlaps();
  void readNames();
  void checkDocuments();
  void checkDocument(size_t t);
  void checkLostIndex();
  int64_t forEachIndexableWord(TEXTPTR doc, const std::function<void(const char*)>& fn, int64_t* scanned = nullptr);
  bool listHolds(const char* word, TEXTPTR offset);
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

void Checker::problem(std::string line) {
  if (report_.problems.size() < MAX_REPORTED_PROBLEMS) report_.problems.push_back(std::move(line));
  report_.problemCount++;
}

bool Checker::readAt(Stream& s, int64_t off, void* buf, size_t n) {
  if (s.readAllAt(off, buf, n)) return true;
  if (report_.ioError.empty())
    report_.ioError = fmt("cannot read %zu bytes of %s at offset %lld", n, s.name().c_str(), static_cast<ll>(off));
  return false;
}

std::unique_ptr<Stream> Checker::openFile(const char* name) {
  std::string path = dir_ + "/" + name;
  auto s = Stream::open(path.c_str(), Stream::Mode::ReadOnly);
  if (!s && report_.ioError.empty()) report_.ioError = fmt("cannot open %s: %s", path.c_str(), strerror(errno));
  return s;
}

CheckReport Checker::run() {
  btree_ = openFile("B-TREE_FILE");
  post_ = openFile("POSTINGSFILE");
  text_ = openFile("TEXTFILE");
  if (!btree_ || !post_ || !text_) return std::move(report_);
  checkRebuildLeftovers();
  scanText();
  readPostingsHeader();
  walkTree();
  walkFreeLists();
  checkOverlaps();
  readNames();
  checkDocuments();
  checkCatalogue();
  return std::move(report_);
}

// The half-finished rebuild is a problem; other files of a rebuild that
// stopped stand beside whole ones: one line names them.
void Checker::checkRebuildLeftovers() {
  std::string line = halfRebuildProblem(dir_);
  if (!line.empty()) {
    problem(std::move(line));
    return;
  }
  std::string left;
  std::vector<const char*> rebuilt, compacted = {COMPACT_TEXTFILE};
  for (const DerivedFile& d : DERIVED_FILES) {
    rebuilt.insert(rebuilt.begin(), d.rebuilt);  // the one replaced last named first
    compacted.push_back(d.compacted);
  }
  rebuilt.push_back(REBUILD_NAMESFILE);
  compacted.push_back(COMPACT_NAMESFILE);
  for (const char* name : rebuilt) {
    struct stat st;
    if (lstat((dir_ + "/" + name).c_str(), &st) == 0) left += (left.empty() ? "" : ", ") + std::string(name);
  }
  if (!left.empty())
    report_.notes.push_back(left + ": left by a rebuild that stopped before it replaced the files (they are whole "
                                   "as they were); the next wordindex-rebuild removes them");
  left.clear();
  for (const char* name : compacted) {
    struct stat st;
    if (lstat((dir_ + "/" + name).c_str(), &st) == 0) left += (left.empty() ? "" : ", ") + std::string(name);
  }
  if (!left.empty())
    report_.notes.push_back(left + ": left by a compaction that stopped before it switched to its files (the old "
                                   "ones are whole); the next wordindex-rebuild removes them");
}

void Checker::scanText() {
  const int64_t size = text_->size();
  std::vector<unsigned char> chunk(64 * 1024);
  for (int64_t off = 0; off < size;) {
    size_t want = static_cast<size_t>(std::min<int64_t>(size - off, static_cast<int64_t>(chunk.size())));
    if (!readAt(*text_, off, chunk.data(), want)) return;
    for (size_t i = 0; i < want; i++)
      if (chunk[i] == TAG) tags_.push_back(off + static_cast<int64_t>(i));
    off += static_cast<int64_t>(want);
  }
  report_.summary.documents = static_cast<int64_t>(tags_.size());
  if (size > 0 && (tags_.empty() || tags_[0] != 0)) {
    unsigned char first = 0;
    text_->readAllAt(0, &first, 1);
    problem(fmt("TEXTFILE offset 0: byte 0x%02x is not a TAG (22); the index cannot be rebuilt from this file", first));
  }
}

void Checker::readPostingsHeader() {
  postSize_ = post_->size();
  if (postSize_ < POSTINGS_HEADER_BYTES) {
    problem(fmt("POSTINGSFILE: size %lld is shorter than its header of %lld bytes", static_cast<ll>(postSize_),
                static_cast<ll>(POSTINGS_HEADER_BYTES)));
    return;
  }
  unsigned char header[POSTINGS_HEADER_BYTES];
  if (!readAt(*post_, 0, header, sizeof header)) return;
  for (int k = 0; k < NUM_SIZE_CLASSES; k++) heads_[k] = getI64(header + freeListHeadAt(k));
  if (postSize_ % 8 != 0)
    problem(fmt("POSTINGSFILE: size %lld does not end on a whole record (records are multiples of 8 bytes)",
                static_cast<ll>(postSize_)));
  postingsUsable_ = true;
}

void Checker::walkTree() {
  const int64_t size = btree_->size();
  if (PAGESIZE < PAGE_HEADER_BYTES) {
    problem(fmt("B-TREE_FILE: the page size %d of parms is smaller than a page header (%d bytes)", PAGESIZE,
                PAGE_HEADER_BYTES));
    return;
  }
  pages_ = size / PAGESIZE;
  report_.summary.pages = pages_;
  if (size % PAGESIZE != 0)
    problem(fmt("B-TREE_FILE: size %lld is not a whole number of pages of %d bytes", static_cast<ll>(size), PAGESIZE));
  if (pages_ == 0) {
    problem("B-TREE_FILE: holds no page");
    return;
  }
  image_.resize(static_cast<size_t>(PAGESIZE));
  from_.assign(static_cast<size_t>(pages_) + 1, 0);
  usable_.assign(static_cast<size_t>(pages_) + 1, 0);

  std::vector<Frame> path;
  visit(1, 0, Bound{}, Bound{}, 0, path);
  while (!path.empty()) {
    Frame& f = path.back();
    if (f.done) {
      path.pop_back();
      continue;
    }
    PAGENO parent = f.page->PgNum, child;
    Bound low = f.previous, high;
    if (f.next) {
      child = f.next->PgNum;
      high = Bound{std::string(f.next->StoredKey, static_cast<size_t>(f.next->KeyLen)), parent};
      f.previous = high;
      f.next = ++f.nextIndex < f.page->NumKeys ? f.next->Next.get() : nullptr;
    } else {
      child = f.page->PtrToFinalRtgPg;
      high = f.high;
      f.done = true;
    }
    int depth = f.depth + 1;
    visit(child, parent, low, high, depth, path);  // may grow the path: f is not used after this
  }
  checkLeafChain();
  reportOrphans();
}

void Checker::visit(PAGENO child, PAGENO parent, const Bound& low, const Bound& high, int depth,
                    std::vector<Frame>& path) {
  if (!pageInRange(child, pages_)) {
    problem(fmt("B-TREE_FILE page %lld: child page %lld is out of range (1 to %lld)", static_cast<ll>(parent),
                static_cast<ll>(child), static_cast<ll>(pages_)));
    return;
  }
  PAGENO& from = from_[static_cast<size_t>(child)];
  if (from != 0) {
    bool onPath = std::any_of(path.begin(), path.end(), [&](const Frame& f) { return f.page->PgNum == child; });
    if (onPath)
      problem(fmt("B-TREE_FILE page %lld: child page %lld lies above it on the path from page 1 (a cycle)",
                  static_cast<ll>(parent), static_cast<ll>(child)));
    else
      problem(fmt("B-TREE_FILE page %lld: child page %lld was already reached from page %lld", static_cast<ll>(parent),
                  static_cast<ll>(child), static_cast<ll>(from)));
    return;
  }
  from = parent == 0 ? -1 : parent;
  if (tooDeep(static_cast<size_t>(depth))) {
    problem(fmt("B-TREE_FILE page %lld: more than %d levels below page 1", static_cast<ll>(child), MAX_TREE_DEPTH));
    return;
  }
  OwnedPage page = readPage(child);
  if (!page) return;
  usable_[static_cast<size_t>(child)] = 1;
  checkKeys(*page, low, high);

  if (page->PgTypeID == LEAF) {
    if (leafDepth_ < 0) leafDepth_ = depth;
    if (depth != leafDepth_)
      problem(fmt("B-TREE_FILE page %lld: leaf at depth %d, but the first leaf is at depth %d", static_cast<ll>(child),
                  depth, leafDepth_));
    leaves_.push_back(Leaf{child, page->PgNumOfNxtLfPg});
    NUMKEYS i = 1;
    for (KeyRecord* e = page->KeyListPtr.get(); e; e = e->Next.get(), i++) checkPosting(child, i, *e);
    report_.summary.keys += page->NumKeys;
    return;
  }
  KeyRecord* first = page->KeyListPtr.get();
  path.push_back(Frame{std::move(page), first, 0, false, low, high, low, depth});
}

OwnedPage Checker::readPage(PAGENO pg) {
  unsigned char* image = image_.data();
  if (!readAt(*btree_, (pg - 1) * PAGESIZE, image, image_.size())) return nullptr;
  const std::string at = fmt("B-TREE_FILE page %lld: ", static_cast<ll>(pg));
  PageView view;
  const TreePageCheck c = checkTreePage(image, pg, &view);
  if (!c.legalType) {
    problem(at + fmt("type byte 0x%02x is neither 'L' (leaf) nor 'N' (non-leaf)", image[PAGE_TYPE_AT]));
    return nullptr;
  }
  if (c.problem.kind == PageProblem::WrongNumber) {
    problem(at + fmt("stored page number is %lld", static_cast<ll>(view.PgNum)));
    return nullptr;
  }
  if (!c.parsed) {
    problem(at + whyUndecodable(c.problem, view.NumKeys));
    return nullptr;
  }
  OwnedPage page = buildPage(view);
  const NUMBYTES stored = page->NumBytes;
  fillIn(page.get());  // NumBytes as the entries make it
  const int64_t used = page->NumBytes;
  if (stored != used)
    problem(at + fmt("byte count %d, but the header and entries take %lld bytes", stored, static_cast<ll>(used)));
  int64_t bad = 0, firstBad = 0;
  for (int64_t i = used; i < PAGESIZE; i++)
    if (image[i] != PAGE_FILLER && bad++ == 0) firstBad = i;
  if (bad > 0)
    problem(
        at +
        fmt("byte %lld behind the entries is 0x%02x, not the filler '0'", static_cast<ll>(firstBad), image[firstBad]) +
        (bad > 1 ? fmt(" (%lld such bytes)", static_cast<ll>(bad)) : ""));
  return page;
}

// Why an image whose type and number are right cannot be read: the key
// count (keys) or an entry does not fit the page.
std::string Checker::whyUndecodable(const PageProblem& why, NUMKEYS keys) {
  switch (why.kind) {
    case PageProblem::NegativeCount:
      return fmt("key count %d is negative", keys);
    case PageProblem::BadKeyLength:
      return fmt("key %d has length %d (0 to %d)", why.entry, why.keyLen, MAX_KEY_LEN);
    case PageProblem::PastEnd:
      return fmt("key count %d: key %d runs past the end of the page", keys, why.entry);
    default:
      return fmt("key count %d does not fit in the page", keys);
  }
}

void Checker::checkKeys(const PageHdr& page, const Bound& low, const Bound& high) {
  const std::string at = fmt("B-TREE_FILE page %lld: ", static_cast<ll>(page.PgNum));
  const int maxLen = longestKey();
  const KeyRecord* prev = nullptr;
  NUMKEYS i = 1;
  for (const KeyRecord* e = page.KeyListPtr.get(); e; prev = e, e = e->Next.get(), i++) {
    const std::string key = fmt("key %d \"%s\"", i, shown(*e).c_str());
    if (e->KeyLen == 0) problem(at + fmt("key %d is empty", i));
    if (e->KeyLen > maxLen)
      problem(at + key + fmt(" has %d letters; the tree takes keys of at most %d", e->KeyLen, std::max(maxLen, 0)));
    for (KEYLEN j = 0; j < e->KeyLen; j++) {
      unsigned char c = static_cast<unsigned char>(e->StoredKey[j]);
      if (c < 'a' || c > 'z') {
        problem(at + key + fmt(" holds the byte 0x%02x at position %d, not a lower-case letter", c, j + 1));
        break;
      }
    }
    if (prev && CompareKeys(prev->StoredKey, e->StoredKey) != 1)
      problem(at + key + fmt(" does not order after key %d \"%s\"", i - 1, shown(*prev).c_str()));
    if (low.page && CompareKeys(e->StoredKey, low.key.c_str()) != 2)
      problem(at + key +
              fmt(" does not order after \"%s\", the separator left of this subtree in page %lld",
                  shown(low.key.data(), static_cast<int64_t>(low.key.size())).c_str(), static_cast<ll>(low.page)));
    if (high.page && CompareKeys(e->StoredKey, high.key.c_str()) == 2)
      problem(at + key +
              fmt(" orders after \"%s\", the separator above this subtree in page %lld",
                  shown(high.key.data(), static_cast<int64_t>(high.key.size())).c_str(), static_cast<ll>(high.page)));
  }
}

void Checker::checkPosting(PAGENO pg, NUMKEYS index, const KeyRecord& e) {
  if (!postingsUsable_) return;
  const int64_t p = e.Posting;
  List& list = lists_[str2dbl(e.StoredKey)];
  list = List{p, -1};
  if (!onRecordBoundary(p)) {
    problem(
        fmt("B-TREE_FILE page %lld: key %d \"%s\" has its posting record at %lld, which is not the start "
            "of a record in POSTINGSFILE (%lld to %lld, in steps of 8)",
            static_cast<ll>(pg), index, shown(e).c_str(), static_cast<ll>(p), static_cast<ll>(POSTINGS_HEADER_BYTES),
            static_cast<ll>(postSize_ - 8)));
    return;
  }
  const std::string at = fmt("POSTINGSFILE offset %lld (key \"%s\" of page %lld)", static_cast<ll>(p), shown(e).c_str(),
                             static_cast<ll>(pg));
  // A record whose count is wrong still counts as in use by its first 8
  // bytes, so that a record freed under a key that still uses it shows.
  Record used{p, 8, -1, false, pg, shown(e)};
  int64_t n;
  if (!post_->readI64At(p, &n)) {
    problem(at + ": the count runs past the end of the file");
    return;
  }
  if (n < 1) {
    problem(at + fmt(": count %lld; a list in use holds at least 1 offset", static_cast<ll>(n)));
    records_.push_back(std::move(used));
    return;
  }
  const PostingFault fault = postingCountFault(p, n, postSize_);
  if (fault == PostingFault::TooBig) {
    problem(at + fmt(": count %lld is more than a record of any class holds", static_cast<ll>(n)));
    records_.push_back(std::move(used));
    return;
  }
  const int k = sizeClass(n);
  if (fault == PostingFault::PastEnd) {
    problem(at + fmt(": count %lld needs a record of class %d (%lld slots), which runs past the end of the "
                     "file (%lld bytes)",
                     static_cast<ll>(n), k, static_cast<ll>(LISTSIZE[k]), static_cast<ll>(postSize_)));
    records_.push_back(std::move(used));
    return;
  }
  used.bytes = ::recordBytes(LISTSIZE[k]);
  used.cls = k;
  records_.push_back(std::move(used));
  report_.summary.postings += n;
  list.count = n;
  checkSlots(at, p, n);
}

void Checker::checkSlots(const std::string& at, int64_t rec, int64_t count) {
  int64_t prev = INT64_MIN, badDoc = 0, badOrder = 0;
  int64_t docSlot = 0, docValue = 0, orderSlot = 0, orderValue = 0, orderPrev = 0;
  bool readAll = true;
  forEachPosting(
      rec, count,
      [&](int64_t off, unsigned char* buf, size_t len) -> size_t {
        readAll = readAll && readAt(*post_, off, buf, len);
        return readAll ? len : 0;
      },
      [&](int64_t j, int64_t t) {
        if (!isDocument(t) && badDoc++ == 0) docSlot = j, docValue = t;
        if (t < prev && badOrder++ == 0) orderSlot = j, orderValue = t, orderPrev = prev;
        prev = t;
        return true;
      });
  if (!readAll) return;
  if (badDoc > 0)
    problem(at +
            fmt(": slot %lld holds %lld, which is not the offset of a document in TEXTFILE", static_cast<ll>(docSlot),
                static_cast<ll>(docValue)) +
            (badDoc > 1 ? fmt(" (%lld such slots)", static_cast<ll>(badDoc)) : ""));
  if (badOrder > 0)
    problem(at +
            fmt(": slot %lld holds %lld, less than %lld in the slot before it; the offsets must not "
                "decrease",
                static_cast<ll>(orderSlot), static_cast<ll>(orderValue), static_cast<ll>(orderPrev)) +
            (badOrder > 1 ? fmt(" (%lld such slots)", static_cast<ll>(badOrder)) : ""));
}

void Checker::checkLeafChain() {
  for (size_t i = 0; i < leaves_.size(); i++) {
    const PAGENO expected = i + 1 < leaves_.size() ? leaves_[i + 1].page : NO_NEXT_LEAF;
    const PAGENO next = leaves_[i].next;
    if (next == expected) continue;
    // A link to a damaged page has been reported with that page.
    if (next >= 1 && next <= pages_ && from_[static_cast<size_t>(next)] != 0 && !usable_[static_cast<size_t>(next)])
      continue;
    if (expected == NO_NEXT_LEAF)
      problem(fmt("B-TREE_FILE page %lld: next leaf is %lld, but it is the last leaf in key order (%lld expected)",
                  static_cast<ll>(leaves_[i].page), static_cast<ll>(next), static_cast<ll>(NO_NEXT_LEAF)));
    else
      problem(fmt("B-TREE_FILE page %lld: next leaf is %lld, but the next leaf in key order is page %lld",
                  static_cast<ll>(leaves_[i].page), static_cast<ll>(next), static_cast<ll>(expected)));
  }
}

void Checker::reportOrphans() {
  for (PAGENO p = 1; p <= pages_; p++) {
    if (from_[static_cast<size_t>(p)] != 0) continue;
    PAGENO last = p;
    while (last < pages_ && from_[static_cast<size_t>(last + 1)] == 0) last++;
    if (last == p)
      problem(fmt("B-TREE_FILE page %lld: not reached from page 1", static_cast<ll>(p)));
    else
      problem(
          fmt("B-TREE_FILE pages %lld to %lld: not reached from page 1", static_cast<ll>(p), static_cast<ll>(last)));
    p = last;
  }
}

void Checker::walkFreeLists() {
  if (!postingsUsable_) return;
  // Per 8-byte unit of the records: 1 + the class of the free list that holds a record starting there.
  std::vector<uint8_t> freeClass(static_cast<size_t>((postSize_ - POSTINGS_HEADER_BYTES) / 8 + 1), 0);
  for (int k = 0; k < NUM_SIZE_CLASSES; k++) {
    int64_t x = heads_[k], from = -1;
    while (x != EmptyList) {
      const std::string where =
          from < 0 ? fmt("POSTINGSFILE free list of class %d: the head", k)
                   : fmt("POSTINGSFILE free list of class %d: the link at offset %lld", k, static_cast<ll>(from));
      if (!onRecordBoundary(x)) {
        problem(where + fmt(" is %lld, which is not the start of a record (%lld to %lld, in steps of 8)",
                            static_cast<ll>(x), static_cast<ll>(POSTINGS_HEADER_BYTES),
                            static_cast<ll>(postSize_ - 8)));
        break;
      }
      const int64_t bytes = recordBytes(x, k);
      if (bytes < 0) {
        problem(where + fmt(" is %lld, where a record of class %d (%lld slots) runs past the end of the file "
                            "(%lld bytes)",
                            static_cast<ll>(x), k, static_cast<ll>(LISTSIZE[k]), static_cast<ll>(postSize_)));
        break;
      }
      uint8_t& mark = freeClass[static_cast<size_t>((x - POSTINGS_HEADER_BYTES) / 8)];
      if (mark == k + 1) {
        problem(where + fmt(" returns to offset %lld, which is already on the list (a cycle)", static_cast<ll>(x)));
        break;
      }
      if (mark != 0) {
        problem(where + fmt(" is %lld, which is on the free list of class %d", static_cast<ll>(x), mark - 1));
        break;
      }
      mark = static_cast<uint8_t>(k + 1);
      records_.push_back(Record{x, bytes, k, true, 0, ""});
      report_.summary.freeRecords++;
      from = x;
      if (!post_->readI64At(from, &x)) {
        problem(where + fmt(" is %lld, whose link runs past the end of the file", static_cast<ll>(from)));
        break;
      }
    }
  }
}

void Checker::checkOverlaps() {
  if (!postingsUsable_) return;
  std::sort(records_.begin(), records_.end(), [](const Record& a, const Record& b) {
    return a.off != b.off ? a.off < b.off : (a.free != b.free ? !a.free : a.page < b.page);
  });
  auto owner = [](const Record& r) {
    return r.free ? fmt("the free list of class %d", r.cls)
                  : fmt("key \"%s\" of page %lld", r.key.c_str(), static_cast<ll>(r.page));
  };
  int64_t covered = POSTINGS_HEADER_BYTES;  // every byte before it lies in a record seen
  const Record* reach = nullptr;            // the record seen that reaches furthest
  for (const Record& r : records_) {
    if (reach && r.off == reach->off) {
      if (reach->free != r.free)
        problem(fmt("POSTINGSFILE offset %lld: the record is on the free list of class %d and in use by %s",
                    static_cast<ll>(r.off), r.free ? r.cls : reach->cls, owner(r.free ? *reach : r).c_str()));
      else
        problem(fmt("POSTINGSFILE offset %lld: the record is used by two keys, %s and %s", static_cast<ll>(r.off),
                    owner(*reach).c_str(), owner(r).c_str()));
    } else if (reach && r.off < covered) {
      problem(fmt("POSTINGSFILE offset %lld: the record of %s overlaps the record at offset %lld of %s (%lld bytes)",
                  static_cast<ll>(r.off), owner(r).c_str(), static_cast<ll>(reach->off), owner(*reach).c_str(),
                  static_cast<ll>(reach->bytes)));
    } else if (r.off > covered) {
      report_.summary.unusedBytes += r.off - covered;
    }
    if (r.off + r.bytes > covered) {
      covered = r.off + r.bytes;
      reach = &r;
    }
  }
  if (postSize_ > covered) report_.summary.unusedBytes += postSize_ - covered;
}

// Inserted files are the documents: a TAG byte that a catalogued file held
// (only the interactive program takes such files) starts none. A record
// marks them only where it fits TEXTFILE (fitCatalogue). The catalogue is
// read as the rebuild reads it, past any damage, so that every record
// that can be read is held to TEXTFILE and every damage is reported.
void Checker::readNames() {
  inner_.assign(tags_.size(), 0);
  recorded_.assign(tags_.size(), kNoRecord);
  recordWords_.assign(tags_.size(), -1);
  const TextDocuments text{text_->size(), &tags_, text_.get()};
  if (!salvageCatalogue(dir_, text, &names_, nullptr, &namesError_) || !names_.present) return;
  fit_ = fitCatalogue(names_, text);
  if (fit_.stale) {
    stale_ = fit_.staleWhy;
    return;
  }
  namesKnown_ = true;
  auto tagIndex = [&](TEXTPTR off) -> ptrdiff_t {
    auto t = std::lower_bound(tags_.begin(), tags_.end(), off);
    return t != tags_.end() && *t == off ? t - tags_.begin() : -1;
  };
  for (size_t i = 0; i < names_.unfinished.size(); i++)
    if (fit_.unfinished[i].fit == Fit::Fits)
      recorded_[static_cast<size_t>(tagIndex(names_.unfinished[i].offset))] = kUnfinished;
  for (size_t i = 0; i < names_.records.size(); i++) {
    const CatalogueRecord& r = names_.records[i];
    if (fit_.records[i].fit != Fit::Fits) continue;
    const size_t t = static_cast<size_t>(tagIndex(r.offset));
    recorded_[t] = kCommitted;
    recordWords_[t] = r.words;
    const TEXTPTR end = r.offset + 1 + r.bytes;
    for (size_t k = t + 1; k < tags_.size() && tags_[k] < end; k++) inner_[k] = 1;
  }
}

// The last document, or with deep every one, is indexed completely: each
// word of it that the tree can hold is a key whose list holds its offset.
// Besides the last, the cheap check rescans the documents an insertion may
// have left part-indexed without being the last: those whose records are
// not committed, and those inserted without a record. A damaged index is
// rebuilt anyway: its missing words would only repeat what is reported.
void Checker::checkDocuments() {
  if (documents_ == DocumentCheck::None || report_.problemCount > 0 || tags_.empty()) return;
  if (report_.summary.postings == 0) {
    checkLostIndex();
    return;
  }
  bool last = true;
  for (size_t i = tags_.size(); i-- > 0;) {
    if (inner_[i]) continue;
    const bool suspect = namesKnown_ && tags_[i] >= names_.start && recorded_[i] != kCommitted;
    if (last || suspect || documents_ == DocumentCheck::Every) checkDocument(i);
    last = false;
  }
}

// An index without a single posting beside documents that have words (a
// B-TREE_FILE made anew, an index emptied): every search would fail, and
// the last document may have no word to show it.
void Checker::checkLostIndex() {
  int64_t documents = 0, worded = 0;
  for (size_t i = 0; i < tags_.size(); i++) {
    if (inner_[i]) continue;
    documents++;
    if (worded == 0 && forEachIndexableWord(tags_[i], [](const char*) {}) > 0) worded = documents;
  }
  if (worded > 0)
    problem(fmt("TEXTFILE holds %lld document%s, but the index holds no posting of any (the index was "
                "lost); run wordindex-rebuild to make it anew from TEXTFILE",
                static_cast<ll>(documents), documents == 1 ? "" : "s"));
}

// The words of the document at `doc` up to the next TAG, as insertion takes
// them, that the tree can hold: their number. *scanned, when given, gets
// every word cut (what a catalogue record counts).
int64_t Checker::forEachIndexableWord(TEXTPTR doc, const std::function<void(const char*)>& fn, int64_t* scanned) {
  text_->seek(doc + 1);
  inithash();
  collectWords(text_.get(), scanned);
  char word[WORD_SIZE];
  int64_t words = 0;
  while (hgetnext(word) == 1) {
    const size_t n = strlen(word);
    if (n > static_cast<size_t>(MAX_KEY_LEN) || static_cast<int64_t>(n) > static_cast<int64_t>(PAGESIZE) - 60)
      continue;  // the tree refuses it
    words++;
    fn(word);
  }
  hfree();
  return words;
}

// Document `t` (its TAG's index) against the index and, when deep, its
// word count against its record's.
void Checker::checkDocument(size_t t) {
  const TEXTPTR doc = tags_[t];
  int64_t missing = 0, scanned = 0;
  std::string first;
  const int64_t words = forEachIndexableWord(doc, [&](const char* word) {
    if (!listHolds(word, doc) && missing++ == 0) first = word;
  }, &scanned);
  if (missing > 0)
    problem(fmt("TEXTFILE document %lld: %lld of its %lld words are not indexed under it (the first: \"%s\"); "
                "its insertion stopped before it was complete",
                static_cast<ll>(doc), static_cast<ll>(missing), static_cast<ll>(words), first.c_str()));
  if (documents_ == DocumentCheck::Every && recordWords_[t] >= 0 && recordWords_[t] != scanned)
    problem(fmt("NAMESFILE: the record of document %lld counts %lld words, but the document has %lld; recover as "
                "the README says",
                static_cast<ll>(doc), static_cast<ll>(recordWords_[t]), static_cast<ll>(scanned)));
}

// Whether the list of the key of `word` holds `offset`; a key whose record
// was reported counts as holding it.
bool Checker::listHolds(const char* word, TEXTPTR offset) {
  auto it = lists_.find(str2dbl(word));
  if (it == lists_.end()) return false;
  const List& l = it->second;
  if (l.count < 0) return true;
  int64_t lo = 0, hi = l.count;  // the offsets do not decrease: the first slot not below `offset`
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    int64_t t;
    if (!post_->readI64At(slotAt(l.rec, mid), &t)) return true;
    if (t < offset)
      lo = mid + 1;
    else
      hi = mid;
  }
  int64_t t;
  return lo < l.count && post_->readI64At(slotAt(l.rec, lo), &t) && t == offset;
}

// NAMESFILE: sound as a file and of this TEXTFILE, each record at a
// document of the length and content it gives; insertions that did not
// commit are reported, documents inserted without a record counted. Every
// damage is reported on its own line, with where it lies.
void Checker::checkCatalogue() {
  if (!namesError_.empty()) {  // cannot be read at all: not damage, nothing to set aside
    problem(namesError_);
    return;
  }
  const Catalogue& c = names_;
  if (!c.present) return;
  report_.summary.catalogued = true;
  auto unfit = [&](std::string line) {
    problem(std::move(line));
    report_.summary.catalogueUnfit = true;
  };
  if (c.format == 1)
    report_.notes.push_back("NAMESFILE is of the older format, without checksums (\"NAMESFL1\"); "
                            "wordindex-rebuild rewrites it in the current one");
  if (!c.headerDamage.empty()) unfit(c.headerDamage + "; recover as the README says");
  for (const CatalogueDamage& d : c.damage)
    unfit(fmt("NAMESFILE bytes %lld to %lld: %s; no record there can be read (damaged); recover as the README "
              "says",
              static_cast<ll>(d.at), static_cast<ll>(d.end), d.why.c_str()));
  if (!stale_.empty()) {
    unfit("NAMESFILE does not match TEXTFILE: " + stale_ +
          "; it is of another TEXTFILE (one removed or replaced) or damaged: the next insertion or "
          "wordindex-rebuild sets it aside");
    report_.summary.unnamed = static_cast<int64_t>(tags_.size());
    return;
  }
  if (!fit_.startOff.empty()) unfit("NAMESFILE: " + fit_.startOff + "; recover as the README says");
  const TextDocuments text{text_->size(), &tags_, text_.get()};
  size_t t = static_cast<size_t>(std::lower_bound(tags_.begin(), tags_.end(), c.start) - tags_.begin());
  report_.summary.unnamed = static_cast<int64_t>(t);
  for (size_t i = t; i < tags_.size(); i++)
    if (!inner_[i] && recorded_[i] == kNoRecord) report_.summary.unrecorded++;
  // The committed and the uncommitted records, merged in offset order.
  size_t ci = 0, ui = 0;
  while (ci < c.records.size() || ui < c.unfinished.size()) {
    const bool committed =
        ui == c.unfinished.size() || (ci < c.records.size() && c.records[ci].offset < c.unfinished[ui].offset);
    const CatalogueRecord& r = committed ? c.records[ci] : c.unfinished[ui];
    const RecordFit& f = committed ? fit_.records[ci++] : fit_.unfinished[ui++];
    const std::string at = "NAMESFILE: the record of \"" + shownPath(r.path) + "\" (document " +
                           std::to_string(r.offset) + ")";
    if (!f.replaces.empty()) unfit(at + ": " + f.replaces);
    if (f.fit == Fit::Unwritten) continue;  // its document never reached TEXTFILE: it names nothing
    if (f.fit != Fit::Fits) {
      unfit("NAMESFILE: " + fitProblem(r, f, text) +
            (f.fit == Fit::PastEnd || f.fit == Fit::LostTag ? "; recover as the README says" : ""));
      continue;
    }
    if (committed) {
      report_.summary.named++;
    } else if (r.state == RecordState::Withdrawn) {
      auto next = std::upper_bound(tags_.begin(), tags_.end(), r.offset);
      problem(fmt("TEXTFILE bytes %lld to %lld: the copy of \"%s\" was undone, but TEXTFILE could not be cut "
                  "back: they are no document; recover as the README says",
                  static_cast<ll>(r.offset), static_cast<ll>(next != tags_.end() ? *next : text_->size()),
                  shownPath(r.path).c_str()));
    } else if (r.state == RecordState::Torn) {
      problem(at + ": its commit does not check out (a write torn by a power loss, or damage); recover as the "
                   "README says");
    } else {
      problem(fmt("NAMESFILE: the insertion of \"%s\" (document %lld) did not finish; recover as the README says",
                  shownPath(r.path).c_str(), static_cast<ll>(r.offset)));
    }
  }
  for (size_t i = 0; i < c.removals.size(); i++) {
    const std::string why = removalProblem(c.removals[i], fit_.removals[i], text);
    if (why.empty())
      report_.summary.removed++;
    else
      unfit("NAMESFILE: " + why + (fit_.removals[i].fit == Fit::PastEnd ? "; recover as the README says" : ""));
  }
  if (c.cut)
    problem(fmt("NAMESFILE byte %lld: a record is cut short (an insertion stopped while it was written); recover "
                "as the README says",
                static_cast<ll>(c.wholeBytes)));
}

}  // namespace

CheckReport checkDatabase(const std::string& dir, DocumentCheck documents) {
  try {
    return Checker(dir, documents).run();
  } catch (const std::bad_alloc&) {
    CheckReport r;
    r.ioError = "not enough memory to check the database";
    return r;
  }
}

std::string halfRebuildProblem(const std::string& dir) {
  struct stat st;
  auto exists = [&](const char* name) { return lstat((dir + "/" + name).c_str(), &st) == 0; };
  bool switching = exists(COMPACT_NAMESFILE);
  for (const DerivedFile& d : DERIVED_FILES) switching = switching || exists(d.compacted);
  if (!exists(COMPACT_TEXTFILE) && switching)
    return "TEXTFILE: a compaction stopped after it replaced TEXTFILE and before it replaced the other files; "
           "run wordindex-rebuild again to finish it";
  if (stat((dir + "/" + REBUILD_BTREE_FILE).c_str(), &st) == 0 &&
      stat((dir + "/" + REBUILD_POSTINGSFILE).c_str(), &st) != 0 && errno == ENOENT)
    return fmt("%s: a rebuild stopped after it replaced POSTINGSFILE and before it replaced B-TREE_FILE; "
               "run wordindex-rebuild again",
               REBUILD_BTREE_FILE);
  return "";
}

bool loadParms(std::string* error) {
  std::string text;
  if (!readParms(&text, error)) return false;
  int32_t ps;
  double gf;
  if (int err = setparmsFrom(text.c_str(), &ps, &gf)) {
    *error = parmsMessage(err);
    return false;
  }
  useParms(ps, gf);
  return true;
}

std::string summaryLine(const CheckSummary& s) {
  std::string line =
      fmt("pages %lld, keys %lld, postings %lld, documents %lld, free records %lld", static_cast<ll>(s.pages),
          static_cast<ll>(s.keys), static_cast<ll>(s.postings), static_cast<ll>(s.documents),
          static_cast<ll>(s.freeRecords));
  if (s.catalogued)
    line += fmt("\nnamed documents %lld, documents without a name (older than the catalogue) %lld",
                static_cast<ll>(s.named), static_cast<ll>(s.unnamed));
  if (s.catalogued && s.unrecorded > 0)
    line += fmt(", (inserted without a record) %lld", static_cast<ll>(s.unrecorded));
  if (s.catalogued && s.removed > 0)
    line += fmt(", removed (their files gone) %lld", static_cast<ll>(s.removed));
  return line;
}
