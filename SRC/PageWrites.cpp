#include <cinttypes>
#include <cstdio>

#include "allocate.h"
#include "ops.h"

PageWrites::PageWrites() : next_(getNewPageNum()) {}

// Takes the page over. Its image is made now, so the page record is
// released at once; a page with the number of the next new page makes the
// following one the next new page, as writing it would.
void PageWrites::stage(OwnedPage page) {
  fillIn(page.get());
  Write w{page->PgNum, page->NumBytes, nullptr};
  if (w.bytes <= PAGESIZE) {
    w.image = allocateArray<unsigned char>("PagePtr", static_cast<size_t>(PAGESIZE));
    encodePage(*page, w.image.get());
  }
  if (w.pg == next_) next_++;
  writes_.push_back(std::move(w));
  FreePage(std::move(page));
}

unsigned char* PageWrites::stageImage(PAGENO pg) {
  Write w{pg, PAGESIZE, allocateArray<unsigned char>("PagePtr", static_cast<size_t>(PAGESIZE))};
  if (w.pg == next_) next_++;
  writes_.push_back(std::move(w));
  return writes_.back().image.get();
}

OwnedPage PageWrites::reread(PAGENO pg) const {
  for (auto w = writes_.rbegin(); w != writes_.rend(); ++w)
    if (w->pg == pg) return w->image ? decodePage(w->image.get(), pg) : nullptr;
  return nullptr;
}

// Every page is checked before the first one is written: either the whole
// insertion reaches the file, or none of its pages does.
void PageWrites::commit() {
  for (const Write& w : writes_) {
    if (!w.image) {
      printf("FlushPage: page %" PRId64 " too big: %d bytes\n", w.pg, w.bytes);
      puts("execution aborted");
      die(-2);
    }
  }
  for (const Write& w : writes_)
    fpbtree->writeAt((w.pg - 1) * PAGESIZE, w.image.get(), static_cast<size_t>(PAGESIZE));
  fpbtree->flush();
  writes_.clear();
}
