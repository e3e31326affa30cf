/*
 * Answers queries from the B-tree, and from the posting records its leaves point to, reporting
 * damage as a failed call with a reason in error_. descend goes from page 1 to the leaf where a
 * key's weight belongs; lookup, keyRange and neighbours start from that leaf, and postings turns a
 * record position into document offsets. Tree pages come through readPage, which checks them
 * before use. The buffer image_ is shared, so a new descent overwrites the page of the one before.
 */
#include <cinttypes>

#include "descent.h"
#include "littleEndian.h"
#include "ops.h"
#include "postingRecord.h"
#include "query.h"

namespace {

std::string keyOf(const EntryView& e) {
  char key[MAX_KEY_LEN + 1];
  e.keyInto(key);
  return key;
}

}  // namespace

IndexReader::IndexReader() : image_(static_cast<size_t>(PAGESIZE)), next_(static_cast<size_t>(PAGESIZE)) {}

// Returns false in every case, so that a caller can record the reason and give up in one
// statement.
bool IndexReader::fail(std::string reason) {
  error_ = std::move(reason);
  return false;
}

bool IndexReader::readPage(PAGENO page, std::vector<unsigned char>* image, PageView* view) {
  const PAGENO pages = FindNumPagesInTree();
  const std::string where = "B-TREE_FILE page " + std::to_string(page);
  if (!pageInRange(page, pages))
    return fail("B-TREE_FILE is damaged: a pointer to page " + std::to_string(page) + " of " +
                std::to_string(pages));
  std::string why;
  // Pages are numbered from 1: page 3 begins at 2 * PAGESIZE.
  if (!readFileBytes(*fpbtree, (page - 1) * PAGESIZE, image->data(), image->size(), &why)) return fail(why);
  const TreePageCheck c = checkTreePage(image->data(), page, view);
  if (!c.parsed) return fail(where + " is damaged: its number or its entries do not fit the page");
  if (!c.legalType) return fail(where + " is damaged: a page of unknown type");
  if (c.emptyKey != 0) return fail(where + " is damaged: an empty key");
  return true;
}

// The descent of the interactive lookup (FindChildInView at every level),
// with every step judged as the lookup judges it (descentFault).
bool IndexReader::descend(double weight, PageView* leaf, std::string* below) {
  // The non-leaf pages passed so far, from page 1 down; descentFault judges the next child against
  // them, which keeps a damaged tree from being walked in circles.
  std::vector<PAGENO> path;
  below->clear();
  PAGENO page = 1;
  for (;;) {
    if (!readPage(page, &image_, leaf)) return false;
    if (leaf->PgTypeID == LEAF) return true;
    path.push_back(page);
    // The first key not below the weight leads to the child; past the last key it is the final
    // pointer. With weights 10, 20, 30, a weight of 20 takes entry 1 and 35 takes PtrToFinalRtgPg.
    // A page without keys has only that pointer.
    NUMKEYS i = leaf->NumKeys == 0 ? 0 : leaf->lowerBound(weight);
    PAGENO child = i < leaf->NumKeys ? leaf->entry(i).PgNum : leaf->PtrToFinalRtgPg;
    // A deeper level lies closer to the weight, so its key replaces the one from above. It is
    // copied out because the next readPage reuses the buffer.
    if (i > 0) *below = keyOf(leaf->entry(i - 1));
    const DescentFault fault = descentFault(path, child);  // readPage says which pages are out of range
    if (fault == DescentFault::TooDeep)
      return fail("B-TREE_FILE is damaged: page " + std::to_string(child) + " lies more than " +
                  std::to_string(MAX_TREE_DEPTH) + " levels below page 1");
    if (fault == DescentFault::Cycle)
      return fail("B-TREE_FILE is damaged: the descent from page 1 returns to page " + std::to_string(child));
    page = child;
  }
}

// True says only that the tree could be read; the outcome of the search is in *posting.
bool IndexReader::lookup(const std::string& key, POSTINGSPTR* posting) {
  PageView leaf;
  std::string below;
  if (!descend(str2dbl(key.c_str()), &leaf, &below)) return false;
  *posting = searchLeaf(leaf, key.c_str());
  return true;
}

bool IndexReader::postings(POSTINGSPTR record, std::vector<TEXTPTR>* docs) {
  docs->clear();
  const std::string where = "POSTINGSFILE record at " + std::to_string(record);
  // The count, then the record of the class it gives inside the file (as
  // postingCount judges it, but read without ending the process).
  unsigned char field[POSTING_FIELD_BYTES];
  std::string why;
  if (record < POSTINGS_HEADER_BYTES || record >= fppost->size())
    return fail(where + " is damaged: a count no record holds, or past the end of the file");
  if (!readFileBytes(*fppost, record, field, sizeof field, &why)) return fail(why);
  const NUMPTRS n = getI64(field);
  // The count is judged before it sizes the buffer below: a damaged one could ask for any amount
  // of memory.
  if (n < 1 || postingCountFault(record, n, fppost->size()) != PostingFault::None)
    return fail(where + " is damaged: a count no record holds, or past the end of the file");
  // The offsets in one read, judged once they are all in.
  std::vector<unsigned char> bytes(static_cast<size_t>(POSTING_FIELD_BYTES * n));
  // Two ways to stop early: a failed read leaves its reason in why, still to be recorded after the
  // walk, while an unsound offset has already gone through fail.
  bool readAll = true, sound = true;
  docs->reserve(static_cast<size_t>(n));
  const int64_t textSize = fptext->size();
  // Both lists ascend: the known documents are walked beside the postings.
  size_t k = 0;
  forEachPosting(
      record, n, bytes.data(), n,
      [&](int64_t off, unsigned char* buf, size_t len) -> size_t {
        readAll = readFileBytes(*fppost, off, buf, len, &why);
        return readAll ? len : 0;
      },
      [&](NUMPTRS, TEXTPTR d) {
        unsigned char tag = 0;
        // k only moves forward. With known documents 100, 200, 300 and postings 200, 250, it stops
        // at 200, a match, then at 300: 250 is not known, so its tag byte is read from TEXTFILE.
        if (known_)
          while (k < known_->size() && (*known_)[k] < d) k++;
        bool known = known_ && k < known_->size() && (*known_)[k] == d;
        if (!known && (d < 0 || d >= textSize || !readFileBytes(*fptext, d, &tag, 1, &why) || tag != TAG))
          return sound = fail(fptext->shortened(&why)
                                  ? why
                                  : where + " is damaged: offset " + std::to_string(d) + " is no document of TEXTFILE");
        if (!docs->empty() && d < docs->back()) return sound = fail(where + " is damaged: its offsets do not ascend");
        // Equal neighbours become one: 40, 40, 70 gives 40, 70.
        if (docs->empty() || d != docs->back()) docs->push_back(d);
        return true;
      });
  if (!readAll) return fail(why);
  return sound;
}

// Collects the keys weighing at least low and less than high, in leaf order: for 5 and 8, weights
// 4, 5, 7, 8 give 5 and 7. After a failure the lists may hold what was found until then.
bool IndexReader::keyRange(double low, double high, std::vector<POSTINGSPTR>* records, std::vector<std::string>* keys) {
  records->clear();
  if (keys) keys->clear();
  PageView leaf;
  std::string below;
  if (!descend(low, &leaf, &below)) return false;
  LeafChainGuard chain(FindNumPagesInTree());
  // Only the first leaf is entered in the middle. When all its keys are below low, i equals
  // NumKeys and the walk goes on to the next leaf.
  NUMKEYS i = leaf.lowerBound(low);
  for (;;) {
    chain.walked(leaf.PgNum);
    for (; i < leaf.NumKeys; i++) {
      EntryView e = leaf.entry(i);
      std::string key = keyOf(e);
      if (str2dbl(key.c_str()) >= high) return true;
      records->push_back(e.Posting);
      if (keys) keys->push_back(std::move(key));
    }
    PAGENO next = leaf.PgNumOfNxtLfPg;
    if (next == NO_NEXT_LEAF) return true;
    if (chain.returns(next))
      return fail("B-TREE_FILE is damaged: the leaf chain returns to page " + std::to_string(next));
    if (!readPage(next, &image_, &leaf)) return false;
    // readPage accepts every legal page type, so the chain has to check for a leaf itself.
    if (leaf.PgTypeID != LEAF)
      return fail("B-TREE_FILE page " + std::to_string(next) + " is damaged: the leaf chain leads to a non-leaf page");
    i = 0;
  }
}

// The keys on either side of `key`, which need not be in the tree itself; an empty string where
// none is found. In a leaf of 10, 20, 30, key 20 gives 10 and 30, and key 25 gives 20 and 30.
bool IndexReader::neighbours(const std::string& key, std::string* before, std::string* after) {
  PageView leaf;
  const double weight = str2dbl(key.c_str());
  // descend fills *before with the nearest lower key of the upper levels; it stands when no key of
  // the leaf is lower.
  if (!descend(weight, &leaf, before)) return false;
  after->clear();
  NUMKEYS i = leaf.lowerBound(weight);
  if (i > 0) *before = keyOf(leaf.entry(i - 1));
  if (i < leaf.NumKeys && str2dbl(keyOf(leaf.entry(i)).c_str()) == weight) i++;
  if (i < leaf.NumKeys) {
    *after = keyOf(leaf.entry(i));
    return true;
  }
  // The next key is the first of the next leaf (a leaf is never empty
  // unless it is the only one).
  if (leaf.PgNumOfNxtLfPg == NO_NEXT_LEAF) return true;
  PageView next;
  // Read into next_, so that the page `leaf` was read from stays intact in image_.
  if (!readPage(leaf.PgNumOfNxtLfPg, &next_, &next)) return false;
  if (next.PgTypeID == LEAF && next.NumKeys > 0) *after = keyOf(next.entry(0));
  return true;
}
