#include <cinttypes>
#include <cstdio>

#include "PageView.h"
#include "allocate.h"
#include "ops.h"

// Reads the image of page `Page` (PAGESIZE bytes) into `image` with one
// read and parses it. A page number out of range is a warning; a page that
// cannot be read back with its own number (or whose entries do not fit its
// image) ends the process.
void FetchPageImage(PAGENO Page, unsigned char* image, PageView* view) {
  PAGENO pages = FindNumPagesInTree();
  bool inRange = Page > 0 && Page <= pages;
  if (!inRange)
    printf("FetchPage: Pagenum %" PRId64 " out of range (%d,%" PRId64 ")\n", Page, 1, pages);
  if (!inRange || !fpbtree->readAllAt((Page - 1) * PAGESIZE, image, static_cast<size_t>(PAGESIZE)) ||
      !view->parse(image, Page)) {
    printf("FetchPage: corrupted Page %" PRId64 "\n", Page);
    damagedFilesHint();
    die(-1);
  }
}

OwnedPage FetchPage(PAGENO Page) {
  // One image buffer serves every fetch; it is replaced only when a larger
  // PAGESIZE needs more room.
  static std::unique_ptr<unsigned char[]> image;
  static size_t imageSize = 0;
  if (imageSize < static_cast<size_t>(PAGESIZE)) {
    image = allocateArray<unsigned char>("PagePtr", static_cast<size_t>(PAGESIZE));
    imageSize = static_cast<size_t>(PAGESIZE);
  }
  PageView view;
  FetchPageImage(Page, image.get(), &view);
  return buildPage(view);
}
