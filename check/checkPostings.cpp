// The checker's part for POSTINGSFILE (rules 2 and 6 to 8 of check.h): its
// header, the record of each leaf's key, the free lists, and the records
// found by both laid side by side.
#include "checker.h"

#include <algorithm>

#include "littleEndian.h"
#include "postingRecord.h"

namespace checkerDetail {

// Must run before the tree walk, as checkPosting, walkFreeLists and checkOverlaps do nothing until
// postingsUsable_ is set. It is set only at the end, so a short or unreadable header switches all
// three off.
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
  // An odd size is reported but does not end the check: each record is held to postSize_ on its
  // own.
  if (postSize_ % 8 != 0)
    problem(fmt("POSTINGSFILE: size %lld does not end on a whole record (records are multiples of 8 bytes)",
                static_cast<ll>(postSize_)));
  postingsUsable_ = true;
}

// Called by visit for each key of a leaf. It enters the key in lists_ and, where a count can be
// read, the record in records_ for checkOverlaps.
void Checker::checkPosting(PAGENO pg, NUMKEYS index, const KeyRecord& e) {
  if (!postingsUsable_) return;
  const int64_t p = e.Posting;
  List& list = lists_[str2dbl(e.StoredKey)];
  // The count stays -1 on every early return below, so that listHolds does not report the words of
  // a bad record a second time.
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
  // The boundary test only proves that p lies before the end. In a file whose size is no multiple
  // of 8, fewer than 8 bytes may follow it.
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
  // Handled before sizeClass and LISTSIZE are used, so that a class is looked up only for a count
  // that some class holds.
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
  // The leading :: picks the free function; the member recordBytes(off, k) would hide it.
  used.bytes = ::recordBytes(LISTSIZE[k]);
  used.cls = k;
  records_.push_back(std::move(used));
  report_.summary.postings += n;
  // From here listHolds searches the list by halving, which needs ordered offsets. Checking the
  // slots after this is enough, as checkDocuments does not start once a problem is counted.
  list.count = n;
  checkSlots(at, p, n);
}

// Reads the slots in one pass and reports each kind of fault at most once, with the first slot
// that shows it and the number of such slots.
void Checker::checkSlots(const std::string& at, int64_t rec, int64_t count) {
  // Starting prev at the smallest value keeps the first slot from counting as out of order.
  int64_t prev = INT64_MIN, badDoc = 0, badOrder = 0;
  int64_t docSlot = 0, docValue = 0, orderSlot = 0, orderValue = 0, orderPrev = 0;
  bool readAll = true;
  forEachPosting(
      rec, count,
      [&](int64_t off, unsigned char* buf, size_t len) -> size_t {
        // Once a read fails readAll stays false, so no later block is read and the findings from a
        // partly read list are not reported.
        readAll = readAll && readAt(*post_, off, buf, len);
        return readAll ? len : 0;
      },
      [&](int64_t j, int64_t t) {
        if (!isDocument(t) && badDoc++ == 0) docSlot = j, docValue = t;
        // Each slot is compared with its direct neighbour, not with the largest so far: 0, 90, 40,
        // 60 counts one fault, at 40. Equal offsets pass.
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

// Follows each class's list from its head through the link in the first 8 bytes of each record. A
// fault ends that list only; the records already found stay in records_ and the next class is
// still walked.
void Checker::walkFreeLists() {
  if (!postingsUsable_) return;
  // Per 8-byte unit of the records: 1 + the class of the free list that holds a record starting there.
  std::vector<uint8_t> freeClass(static_cast<size_t>((postSize_ - POSTINGS_HEADER_BYTES) / 8 + 1), 0);
  for (int k = 0; k < NUM_SIZE_CLASSES; k++) {
    // from is the record whose link gave x; -1 means x came from the head, which changes the
    // wording of the report.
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
      // Class 0 is stored as 1, so 0 can mean unseen. A record of class 3 sets its mark to 4:
      // meeting it again on list 3 is a cycle, meeting it on list 5 reports class 3 as the other
      // owner. The marks also guarantee that the loop ends.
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

// Needs the records of both the tree walk and the free lists. Sorted by offset, they can be swept
// once, comparing each with the one that reaches furthest; records_ must not grow meanwhile, as
// reach points into it.
void Checker::checkOverlaps() {
  if (!postingsUsable_) return;
  // At equal offsets a record in use comes before a free one, then the lower page first, which
  // keeps the order of the reports steady.
  std::sort(records_.begin(), records_.end(), [](const Record& a, const Record& b) {
    return a.off != b.off ? a.off < b.off : (a.free != b.free ? !a.free : a.page < b.page);
  });
  auto owner = [](const Record& r) {
    return r.free ? fmt("the free list of class %d", r.cls)
                  : fmt("key \"%s\" of page %lld", r.key.c_str(), static_cast<ll>(r.page));
  };
  int64_t covered = POSTINGS_HEADER_BYTES;  // every byte before it lies in a record seen
  const Record* reach = nullptr;            // the record seen that reaches furthest
  // With covered at 1064, a record at 1040 overlaps the one that reach points to, while one at
  // 1100 leaves 36 unused bytes.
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
    // A record lying inside a longer one does not move reach, so later records are still compared
    // with the longer one.
    if (r.off + r.bytes > covered) {
      covered = r.off + r.bytes;
      reach = &r;
    }
  }
  // What follows the last record is unused too; without any record that is everything after the
  // header.
  if (postSize_ > covered) report_.summary.unusedBytes += postSize_ - covered;
}

}  // namespace checkerDetail
