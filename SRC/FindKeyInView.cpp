#include "PageView.h"
#include "ops.h"

// As FindInsertionPosition with Found = 1, on a page image: whether the
// page holds a key equal to Key, with its posting record in *posting.
bool FindKeyInView(const PageView& page, const char* Key, POSTINGSPTR* posting) {
  const double weight = str2dbl(Key);
  NUMKEYS i = page.lowerBound(weight);
  if (i == page.NumKeys) return false;
  EntryView e = page.entry(i);
  char key[MAX_KEY_LEN + 1];
  e.keyInto(key);
  if (str2dbl(key) != weight) return false;
  *posting = e.Posting;
  return true;
}
