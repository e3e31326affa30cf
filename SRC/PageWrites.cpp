#include <cinttypes>
#include <cstdio>

#include "allocate.h"
#include "ops.h"

namespace {

// Image buffers of finished insertions, for the next ones.
std::vector<std::unique_ptr<unsigned char[]>> spareImages;
int32_t spareSize = 0;
// The list of writes of the last insertion, emptied, so that an insertion
// allocates none.
std::vector<PageWrites::Write> spareWrites;

}  // namespace

PageWrites::PageWrites() : writes_(std::move(spareWrites)), next_(getNewPageNum()) { writes_.clear(); }

PageWrites::~PageWrites() {
  release();
  spareWrites = std::move(writes_);
}

// Lets go of the writes; their image buffers serve the next insertion.
void PageWrites::release() {
  if (spareSize != PAGESIZE) spareImages.clear(), spareSize = PAGESIZE;
  for (Write& w : writes_) {
    if (w.page) FreePage(std::move(w.page));
    if (w.image && spareImages.size() < 16) spareImages.push_back(std::move(w.image));
  }
  writes_.clear();
}

std::unique_ptr<unsigned char[]> PageWrites::newImage() {
  if (spareSize == PAGESIZE && !spareImages.empty()) {
    std::unique_ptr<unsigned char[]> image = std::move(spareImages.back());
    spareImages.pop_back();
    return image;
  }
  return allocateArray<unsigned char>("PagePtr", static_cast<size_t>(PAGESIZE));
}

// Takes the page over until commit; a page with the number of the next new
// page makes the following one the next new page, as writing it would.
void PageWrites::stage(OwnedPage page) {
  fillIn(page.get());
  const PAGENO pg = page->PgNum;
  if (pg == next_) next_++;
  writes_.push_back(Write{pg, std::move(page), nullptr, {}});
}

unsigned char* PageWrites::stageImage(PAGENO pg, const PageEdit& edit) {
  if (pg == next_) next_++;
  writes_.push_back(Write{pg, nullptr, newImage(), edit});
  return writes_.back().image.get();
}

OwnedPage PageWrites::takeBack(PAGENO pg) {
  for (auto w = writes_.rbegin(); w != writes_.rend(); ++w) {
    if (w->pg != pg) continue;
    if (!w->page || w->page->NumBytes > PAGESIZE) return nullptr;
    w->image = newImage();
    encodePage(*w->page, w->image.get());
    return std::move(w->page);
  }
  return nullptr;
}

// Every page is checked before the first one is written: either the whole
// insertion reaches the file, or none of its pages does.
void PageWrites::commit() {
  for (const Write& w : writes_) {
    if (w.page && w.page->NumBytes > PAGESIZE) {
      say("FlushPage: page %" PRId64 " too big: %d bytes\n", w.pg, w.page->NumBytes);
      say("execution aborted\n");
      die(-2);
    }
  }
  for (Write& w : writes_) {
    if (w.page) {
      if (!w.image) w.image = newImage();
      encodePage(*w.page, w.image.get());
      FreePage(std::move(w.page));
    }
    if (w.edit.kind != PageEdit::Unknown) PageRewritten(w.pg, w.image.get(), w.edit);
    fpbtree->writeAt((w.pg - 1) * PAGESIZE, w.image.get(), static_cast<size_t>(PAGESIZE));
  }
  fpbtree->flush();
  release();
}
