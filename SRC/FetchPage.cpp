#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "PageView.h"
#include "allocate.h"
#include "ops.h"

namespace {

// What parsing and weighing found in recently read non-leaf pages, each
// with a copy of the bytes it was found in. A page read again whose bytes
// compare equal to the copy takes the result over instead of being walked
// and weighed again; any other page is parsed. Non-leaf pages are few and
// change seldom, and every descent passes through them.
class ParsedPages {
 public:
  bool reuse(PAGENO pg, const unsigned char* image, PageView* view) {
    const Slot* s = slots_[slotOf(pg)].get();
    if (!s || s->view.PgNum != pg || s->size != PAGESIZE || memcmp(s->bytes.get(), image, s->size) != 0)
      return false;
    view->reuse(s->view, image);
    return true;
  }

  void keep(const PageView& view, const unsigned char* image) {
    std::unique_ptr<Slot>& s = slots_[slotOf(view.PgNum)];
    if (!s) s = allocate<Slot>("PagePtr");
    if (s->size != PAGESIZE) {
      s->bytes = allocateArray<unsigned char>("PagePtr", static_cast<size_t>(PAGESIZE));
      s->size = PAGESIZE;
    }
    memcpy(s->bytes.get(), image, static_cast<size_t>(PAGESIZE));
    s->view.reuse(view, s->bytes.get());
  }

 private:
  static constexpr int kSlots = 128;
  static size_t slotOf(PAGENO pg) { return static_cast<size_t>(pg) % kSlots; }
  struct Slot {
    int32_t size = 0;
    std::unique_ptr<unsigned char[]> bytes;
    PageView view;
  };
  std::unique_ptr<Slot> slots_[kSlots];
};

ParsedPages parsed;

}  // namespace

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
  if (image && image[0] == NONLEAF && parsed.reuse(Page, image, view)) return;
  if (!image || !view->parse(image, Page)) {
    printf("FetchPage: corrupted Page %" PRId64 "\n", Page);
    die(-1);
  }
  if (view->PgTypeID == NONLEAF) {
    view->computeWeights();
    parsed.keep(*view, image);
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
