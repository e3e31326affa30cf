#include <cinttypes>
#include <cstdio>

#include "allocate.h"
#include "ops.h"

// Reads page `Page` with one read of its whole image. A page number out of
// range is a warning; a page that cannot be read back with its own number
// (or whose entries do not fit its image) ends the process.
OwnedPage FetchPage(PAGENO Page) {
  PAGENO pages = FindNumPagesInTree();
  bool inRange = Page > 0 && Page <= pages;
  if (!inRange)
    printf("FetchPage: Pagenum %" PRId64 " out of range (%d,%" PRId64 ")\n", Page, 1, pages);
  OwnedPage page;
  if (inRange) {
    // One image buffer serves every fetch; it is replaced only when a larger
    // PAGESIZE needs more room.
    static std::unique_ptr<unsigned char[]> image;
    static size_t imageSize = 0;
    if (imageSize < static_cast<size_t>(PAGESIZE)) {
      image = allocateArray<unsigned char>("PagePtr", static_cast<size_t>(PAGESIZE));
      imageSize = static_cast<size_t>(PAGESIZE);
    }
    if (fpbtree->readAllAt((Page - 1) * PAGESIZE, image.get(), static_cast<size_t>(PAGESIZE)))
      page = decodePage(image.get(), Page);
  }
  if (!page) {
    printf("FetchPage: corrupted Page %" PRId64 "\n", Page);
    die(-1);
  }
  return page;
}
