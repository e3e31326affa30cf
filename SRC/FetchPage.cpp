#include <cinttypes>
#include <cstdio>

#include "PageView.h"
#include "allocate.h"
#include "ops.h"

// Reads page `Page` (PAGESIZE bytes) and parses it: in place where the file
// is mapped, else into *spare (allocated at its first use) with one read. A
// page number out of range is a warning; a page that cannot be read back
// with its own number (or whose entries do not fit its image) ends the
// process.
void FetchPageImage(PAGENO Page, std::unique_ptr<unsigned char[]>* spare, PageView* view) {
  PAGENO pages = FindNumPagesInTree();
  bool inRange = Page > 0 && Page <= pages;
  if (!inRange)
    printf("FetchPage: Pagenum %" PRId64 " out of range (%d,%" PRId64 ")\n", Page, 1, pages);
  const unsigned char* image = nullptr;
  if (inRange) {
    const int64_t off = (Page - 1) * PAGESIZE;
    image = fpbtree->bytesAt(off, static_cast<size_t>(PAGESIZE));
    if (!image) {
      if (!*spare) *spare = allocateArray<unsigned char>("PagePtr", static_cast<size_t>(PAGESIZE));
      if (fpbtree->readAllAt(off, spare->get(), static_cast<size_t>(PAGESIZE))) image = spare->get();
    }
  }
  if (!image || !view->parse(image, Page)) {
    printf("FetchPage: corrupted Page %" PRId64 "\n", Page);
    die(-1);
  }
}

OwnedPage FetchPage(PAGENO Page) {
  static std::unique_ptr<unsigned char[]> spare;  // for a file that is not mapped
  static int32_t spareSize = 0;
  if (spareSize != PAGESIZE) spare.reset(), spareSize = PAGESIZE;
  PageView view;
  FetchPageImage(Page, &spare, &view);
  return buildPage(view);
}
