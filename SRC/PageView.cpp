/*
 * Decodes the header of a page image, checks its entries and records where they start, so that
 * later calls reach an entry by index. parse must succeed first; the view keeps only a pointer to
 * the image, so the image has to outlive its use. Weights are worked out from the image on demand
 * until computeWeights caches them, and inserted needs that cache. NumKeys decides where offsets
 * and weights live: inline arrays up to kInlineEntries, vectors above.
 */
#include "PageView.h"

#include <algorithm>
#include "ops.h"

bool PageView::parse(const unsigned char* image, PAGENO expected, PageProblem* problem) {
  PageProblem none;
  PageProblem& why = problem ? *problem : none;
  why = PageProblem{};
  const int64_t end = PAGESIZE;
  if (end < PAGE_NUM_AT + 8) return why.kind = PageProblem::TooSmall, false;
  image_ = image;
  weighed_ = false;
  PgTypeID = static_cast<char>(image[PAGE_TYPE_AT]);
  PgNum = getI64(image + PAGE_NUM_AT);
  if (PgNum != expected) return why.kind = PageProblem::WrongNumber, false;
  const bool leaf = PgTypeID == LEAF, nonleaf = PgTypeID == NONLEAF;
  // A page of another type is read with the non-leaf's counts and no
  // final child.
  const int64_t counts = leaf ? LEAF_NUMBYTES_AT : NONLEAF_NUMBYTES_AT;
  entries_ = leaf || nonleaf ? PAGE_HEADER_BYTES : counts + 8;
  if (entries_ > end) return why.kind = PageProblem::TooSmall, false;
  if (leaf) PgNumOfNxtLfPg = getI64(image + LEAF_NEXT_AT);
  NumBytes = getI32(image + counts);
  NumKeys = getI32(image + counts + 4);
  if (nonleaf) PtrToFinalRtgPg = getI64(image + NONLEAF_FINAL_AT);
  const int64_t minEntry = leaf || nonleaf ? KEY_ENTRY_OVERHEAD : 4;
  if (NumKeys < 0) return why.kind = PageProblem::NegativeCount, false;
  // Checked before more_ is sized, so a damaged count cannot ask for a huge allocation.
  if (NumKeys > (end - entries_) / minEntry) {
    // The first entry that does not fit says more than the count does.
    if (problem && !walk([](const EntryView&) { return true; }, problem)) return false;
    return why.kind = PageProblem::CountTooBig, false;
  }
  if (NumKeys > kInlineEntries) more_.resize(static_cast<size_t>(NumKeys));
  int32_t* at = NumKeys > kInlineEntries ? more_.data() : at_;
  NUMKEYS i = 0;
  // A page without keys never runs the callback, so its entries end where they would begin.
  int64_t last = entries_;
  if (!walk(
          [&](const EntryView& e) {
            at[i++] = static_cast<int32_t>(e.at);
            last = e.end;
            return true;
          },
          problem))
    return false;
  end_ = last;
  return true;
}

double PageView::weight(NUMKEYS i) const {
  if (weighed_) return weights()[i];
  const EntryView e = entry(i);
  return keyWeight(e.key, e.KeyLen);
}

NUMKEYS PageView::lowerBound(double weight) const {
  NUMKEYS lo = 0, hi = NumKeys;
  while (lo < hi) {
    NUMKEYS mid = lo + (hi - lo) / 2;
    // Equal weights move hi down, so the first of several equals is found: for weights 10, 20, 20,
    // 30 and weight 20, mid is 2, 1, 0 and the result is 1.
    if (weight > this->weight(mid))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

bool PageView::editableAt(NUMKEYS index, double weight) const {
  if ((PgTypeID != LEAF && PgTypeID != NONLEAF) || NumBytes != end_) return false;
  static const std::vector<unsigned char> filler(4096, PAGE_FILLER);
  for (int64_t at = end_; at < PAGESIZE; at += static_cast<int64_t>(filler.size())) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(PAGESIZE - at, static_cast<int64_t>(filler.size())));
    if (memcmp(image_ + at, filler.data(), n) != 0) return false;
  }
  // The binary search looked at a few entries only; this checks each one before index. The negated
  // comparison also refuses a NaN.
  for (NUMKEYS i = 0; i < index; i++)
    if (!(this->weight(i) < weight)) return false;
  return true;
}

void PageView::computeWeights() {
  // Cleared first, as weight(i) would otherwise read back the array being filled.
  weighed_ = false;
  if (NumKeys > kInlineEntries) moreWeights_.resize(static_cast<size_t>(NumKeys));
  double* w = NumKeys > kInlineEntries ? moreWeights_.data() : weights_;
  for (NUMKEYS i = 0; i < NumKeys; i++) w[i] = weight(i);
  weighed_ = true;
}

bool PageView::inserted(NUMKEYS index, int32_t bytes, double weight) {
  if (!weighed_ || NumKeys + 1 > kInlineEntries || index < 0 || index > NumKeys) return false;
  // For index == NumKeys this is end_, so appending needs no special case.
  const int32_t at = static_cast<int32_t>(this->at(index));
  // Runs from the top so no offset is overwritten before it is copied: with offsets 25 and 45, 20
  // bytes entering at index 1 give 25, 45, 65.
  for (NUMKEYS i = NumKeys; i > index; i--) {
    at_[i] = at_[i - 1] + bytes;
    weights_[i] = weights_[i - 1];
  }
  at_[index] = at;
  weights_[index] = weight;
  NumKeys++;
  NumBytes += bytes;
  end_ += bytes;
  return true;
}

void PageView::reuse(const PageView& other, const unsigned char* image) {
  PgTypeID = other.PgTypeID;
  PgNum = other.PgNum;
  PgNumOfNxtLfPg = other.PgNumOfNxtLfPg;
  NumBytes = other.NumBytes;
  NumKeys = other.NumKeys;
  PtrToFinalRtgPg = other.PtrToFinalRtgPg;
  image_ = image;
  entries_ = other.entries_;
  end_ = other.end_;
  weighed_ = other.weighed_;
  const size_t n = static_cast<size_t>(NumKeys);
  if (NumKeys > kInlineEntries) {
    more_ = other.more_;
    if (weighed_) moreWeights_ = other.moreWeights_;
  } else {
    memcpy(at_, other.at_, n * sizeof at_[0]);
    if (weighed_) memcpy(weights_, other.weights_, n * sizeof weights_[0]);
  }
}
