#include <cinttypes>
#include <cstdio>

#include "allocate.h"
#include "ops.h"

// Writes the page at its place with one write, then releases it. A page
// too big for PAGESIZE is not written and ends the process.
void FlushPage(OwnedPage PagePtr) {
  fillIn(PagePtr.get());
  if (PagePtr->NumBytes > PAGESIZE) {
    printf("FlushPage: page %" PRId64 " too big: %d bytes\n", PagePtr->PgNum, PagePtr->NumBytes);
    puts("execution aborted");
    die(-2);
  }
  auto image = allocateArray<unsigned char>("PagePtr", static_cast<size_t>(PAGESIZE));
  encodePage(*PagePtr, image.get());
  fpbtree->writeAt((PagePtr->PgNum - 1) * PAGESIZE, image.get(), static_cast<size_t>(PAGESIZE));
  fpbtree->flush();
  FreePage(std::move(PagePtr));
}
