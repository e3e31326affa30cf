// The reader of the page layout: the header of one PAGESIZE-byte page image
// and a walk over its entries, every field checked against the image. A
// descent reads pages through it without building a page record; decodePage
// builds the record from it when a page is to be changed.
#pragma once

#include <cstring>
#include <vector>

#include "def.h"
#include "entryCodec.h"
#include "littleEndian.h"

// Why a page image cannot be read (PageView::parse).
struct PageProblem {
  enum Kind {
    None,
    WrongNumber,    // the image carries another page number
    TooSmall,       // PAGESIZE cannot hold the header
    NegativeCount,  // the key count is negative
    BadKeyLength,   // entry `entry` has key length keyLen, outside 0..MAX_KEY_LEN
    PastEnd,        // entry `entry` runs past the end of the image
    CountTooBig,    // more keys than the image could hold
  };
  Kind kind = None;
  NUMKEYS entry = 0;  // from 1
  KEYLEN keyLen = 0;
};

struct PageView {
  char PgTypeID = 0;
  PAGENO PgNum = 0;
  PAGENO PgNumOfNxtLfPg = NO_NEXT_LEAF;  // leaf only
  NUMBYTES NumBytes = 0;
  NUMKEYS NumKeys = 0;
  PAGENO PtrToFinalRtgPg = 0;  // non-leaf only

  // False when the image does not carry the number `expected`, or when its
  // key count or an entry would run past the image or a key is longer than
  // MAX_KEY_LEN. A type other than LEAF and NONLEAF is read with neither
  // next-leaf nor final-child field, and its entries as length and text.
  // With `problem`, says why when it returns false.
  bool parse(const unsigned char* image, PAGENO expected, PageProblem* problem = nullptr);

  // Computes every entry's weight now; weight(i) then reads it.
  void computeWeights();
  // Takes over what parsing (and weighing) found in `other`, whose image
  // holds the same bytes as `image`, with `image` as the image.
  void reuse(const PageView& other, const unsigned char* image);
  // What parsing and weighing find once an entry of `bytes` bytes whose key
  // weighs `weight` has moved in at `index` (the image itself is not
  // touched). False when it cannot be said (no weights, or too many keys).
  bool inserted(NUMKEYS index, int32_t bytes, double weight);

  // Calls f(entry) for the entries in order while f returns true.
  // REQUIRES: parse succeeded.
  template <class F>
  void forEach(F f) const {
    walk(f, nullptr);
  }

  // Entry i (from 0), read where parse found it. REQUIRES: 0 <= i < NumKeys.
  EntryView entry(NUMKEYS i) const {
    EntryView e;
    decodeEntry<false>(image_, PAGESIZE, offsets()[i], PgTypeID, &e);
    return e;
  }

  // The weight of entry i's key (str2dbl of the key), from the image.
  double weight(NUMKEYS i) const;

  // The first entry whose key Key does not order after (whose weight is at
  // least `weight`), or NumKeys when there is none. The keys of a page
  // ascend, so this is a binary search.
  NUMKEYS lowerBound(double weight) const;

  // Where entry i starts in the image; at(NumKeys) is where the entries end.
  int64_t at(NUMKEYS i) const { return i < NumKeys ? offsets()[i] : end_; }
  const unsigned char* image() const { return image_; }

  // True when editing the image in place gives the bytes that editing the
  // page's record and encoding it would give, for an edit at entry `index`
  // found by lowerBound(weight): the image is what encodePage makes of the
  // record (NumBytes counts the entries and filler follows them), and every
  // key before the entry weighs less than `weight`, so that a walk along
  // the record's list stops at the same entry.
  bool editableAt(NUMKEYS index, double weight) const;

 private:
  // False when an entry does not fit the image (why in *problem, if given).
  template <class F>
  bool walk(F f, PageProblem* problem) const;

  const int32_t* offsets() const { return NumKeys > kInlineEntries ? more_.data() : at_; }
  const double* weights() const { return NumKeys > kInlineEntries ? moreWeights_.data() : weights_; }

  const unsigned char* image_ = nullptr;
  int64_t entries_ = 0;  // offset of the first entry
  int64_t end_ = 0;      // offset just past the last entry
  // Where each entry starts: inline for pages of usual sizes, else in more_.
  static constexpr NUMKEYS kInlineEntries = 128;
  int32_t at_[kInlineEntries];
  std::vector<int32_t> more_;
  bool weighed_ = false;  // weights_ (or moreWeights_) hold every entry's weight
  double weights_[kInlineEntries];
  std::vector<double> moreWeights_;
};

template <class F>
bool PageView::walk(F f, PageProblem* problem) const {
  int64_t off = entries_;
  EntryView e;
  for (NUMKEYS i = 0; i < NumKeys; i++) {
    const EntryStep got = decodeEntry(image_, PAGESIZE, off, PgTypeID, &e);
    if (got != EntryStep::Whole) {
      if (problem)
        *problem = PageProblem{got == EntryStep::BadKeyLength ? PageProblem::BadKeyLength : PageProblem::PastEnd,
                               i + 1, got == EntryStep::NoKeyLength ? 0 : e.KeyLen};
      return false;
    }
    off = e.end;
    if (!f(e)) return true;
  }
  return true;
}
