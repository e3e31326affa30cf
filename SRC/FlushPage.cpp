#include "ops.h"

// Writes the page at its place with one write, then releases it: a
// one-page use of the insertion's writer, with its check (a page too big
// for PAGESIZE is not written and ends the process).
void FlushPage(OwnedPage PagePtr) {
  PageWrites out;
  out.stage(std::move(PagePtr));
  out.commit();
}
