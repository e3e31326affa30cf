// The checker's part for B-TREE_FILE (rules 3 to 5 of check.h): the walk
// from page 1, each page read and its keys held to their bounds, the leaf
// chain, the pages no walk reached. Each leaf's posting record is checked
// on the way (checkPostings.cpp).
#include "checker.h"

#include <algorithm>

#include "PageView.h"
#include "descent.h"
#include "ops.h"

namespace checkerDetail {

// Walks the tree depth first, keeping the open non-leaf pages in path instead of recursing. Leaves
// are met from left to right, and the two checks at the end need the finished walk: the leaf order
// for the chain, the marks in from_ for the orphans.
void Checker::walkTree() {
  const int64_t size = btree_->size();
  // This also keeps a page size of zero from reaching the divisions below.
  if (PAGESIZE < PAGE_HEADER_BYTES) {
    problem(fmt("B-TREE_FILE: the page size %d of parms is smaller than a page header (%d bytes)", PAGESIZE,
                PAGE_HEADER_BYTES));
    return;
  }
  // A partial page at the end is not counted: 10000 bytes in pages of 4096 make 2 pages, and the
  // 1808 bytes left over are reported.
  pages_ = size / PAGESIZE;
  report_.summary.pages = pages_;
  if (size % PAGESIZE != 0)
    problem(fmt("B-TREE_FILE: size %lld is not a whole number of pages of %d bytes", static_cast<ll>(size), PAGESIZE));
  if (pages_ == 0) {
    problem("B-TREE_FILE: holds no page");
    return;
  }
  // One buffer serves every readPage, so its bytes last only until the next page is read.
  image_.resize(static_cast<size_t>(PAGESIZE));
  // Pages are numbered from 1, hence one entry more than there are pages; entry 0 stays unused.
  from_.assign(static_cast<size_t>(pages_) + 1, 0);
  usable_.assign(static_cast<size_t>(pages_) + 1, 0);

  std::vector<Frame> path;
  visit(1, 0, Bound{}, Bound{}, 0, path);
  while (!path.empty()) {
    Frame& f = path.back();
    // A page is popped only after the subtree of its final child is finished. Until then visit
    // must find it on the path to tell a cycle from a shared child.
    if (f.done) {
      path.pop_back();
      continue;
    }
    PAGENO parent = f.page->PgNum, child;
    Bound low = f.previous, high;
    // Each entry's key is the upper bound of its child and the lower bound of the next one. A page
    // with the keys dog and pig gives its children (low, dog], (dog, pig] and (pig, high].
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

// Checks the link, then the page. A leaf is dealt with here; a non-leaf page is pushed on the path
// for walkTree to go on with. On a bad link or an unreadable page it returns without pushing, so
// nothing below is visited.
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
  // Marked before the page is read, so that a damaged page still counts as reached and is not
  // reported again as an orphan. Page 1 has parent 0, which would mean unreached, so it gets -1.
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
    // The first leaf met sets the depth that every later leaf must have.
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
  // Taken before the page is moved into the frame, which leaves page null. Without entries it is
  // null, and the walk goes straight to the final child.
  KeyRecord* first = page->KeyListPtr.get();
  path.push_back(Frame{std::move(page), first, 0, false, low, high, low, depth});
}

// Returns null when the type, the number or the entries make the page unusable. A wrong byte count
// or filler is only reported, and the page is still walked.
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
  // Saved first, because fillIn overwrites NumBytes with the count worked out from the entries.
  const NUMBYTES stored = page->NumBytes;
  fillIn(page.get());  // NumBytes as the entries make it
  const int64_t used = page->NumBytes;
  if (stored != used)
    problem(at + fmt("byte count %d, but the header and entries take %lld bytes", stored, static_cast<ll>(used)));
  // The search starts where the entries really end, not at the stored count, so a wrong count does
  // not cause a second report here.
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

// Reports every key that breaks a rule and goes on with the next. As used here, CompareKeys gives
// 1 when its first key orders before the second and 2 when it orders after.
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
    // One bad byte is enough to report a key; the rest of it is skipped.
    for (KEYLEN j = 0; j < e->KeyLen; j++) {
      unsigned char c = static_cast<unsigned char>(e->StoredKey[j]);
      if (c < 'a' || c > 'z') {
        problem(at + key + fmt(" holds the byte 0x%02x at position %d, not a lower-case letter", c, j + 1));
        break;
      }
    }
    if (prev && CompareKeys(prev->StoredKey, e->StoredKey) != 1)
      problem(at + key + fmt(" does not order after key %d \"%s\"", i - 1, shown(*prev).c_str()));
    // The lower bound is exclusive and the upper one inclusive: between dog and pig, the key pig
    // passes but dog does not.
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

// Holds each leaf's link against the order in which the walk met the leaves. If it met 4, 9 and 6,
// page 4 must link to 9, 9 to 6, and 6 must hold NO_NEXT_LEAF.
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

// Joins neighbouring unreached pages into one report: if 5, 6 and 7 were not reached, one line
// names 5 to 7 and the loop goes on at 8.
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

}  // namespace checkerDetail
