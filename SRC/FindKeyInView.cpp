#include "PageView.h"
#include "ops.h"

// As FindInsertionPosition with Found = 1, on a page image: whether the
// page holds a key equal to Key, with its posting record in *posting.
bool FindKeyInView(const PageView& page, double weight, POSTINGSPTR* posting, NUMKEYS* index) {
  NUMKEYS i = page.lowerBound(weight);
  *index = i;
  if (i == page.NumKeys || page.weight(i) != weight) return false;
  *posting = page.entry(i).Posting;
  return true;
}

bool FindKeyInView(const PageView& page, const char* Key, POSTINGSPTR* posting) {
  NUMKEYS index;
  return FindKeyInView(page, str2dbl(Key), posting, &index);
}
