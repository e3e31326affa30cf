#include "PageView.h"
#include "ops.h"

// As FindPageNumOfChild, on a page image: beside the first key that Key
// equals or orders before, else the right-most child.
PAGENO FindChildInView(const PageView& page, double weight) {
  if (page.NumKeys == 0) return page.PtrToFinalRtgPg;
  NUMKEYS i = page.lowerBound(weight);
  return i < page.NumKeys ? page.entry(i).PgNum : page.PtrToFinalRtgPg;
}
