#include "PageView.h"
#include "ops.h"

// As FindPageNumOfChild, on the entries of a page image.
PAGENO FindChildInView(const PageView& page, const char* Key) {
  PAGENO child = page.PtrToFinalRtgPg;
  if (page.NumKeys == 0) return child;
  const double weight = str2dbl(Key);
  page.forEach([&](const EntryView& e) {
    char key[MAX_KEY_LEN + 1];
    e.keyInto(key);
    if (weight > str2dbl(key)) return true;
    child = e.PgNum;
    return false;
  });
  return child;
}
