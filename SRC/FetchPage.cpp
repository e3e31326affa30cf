#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "PageView.h"
#include "allocate.h"
#include "descent.h"
#include "ops.h"

namespace {

// What parsing and weighing found in recently read pages, each with a copy
// of the bytes it was found in. A page read again whose bytes compare
// equal to the copy takes the result over instead of being walked and
// weighed again; any other page is parsed. The result comes from the
// header and the entries alone (the bytes up to the end of the last entry;
// parsing reads nothing behind them), so those are the bytes compared.
// The slots take about 1.5 MiB whatever the page size (512 of them for
// pages of 1,024 bytes).
class ParsedPages {
 public:
  bool reuse(PAGENO pg, const unsigned char* image, PageView* view) {
    if (slots_.empty()) return false;
    const Slot* s = slots_[slotOf(pg)].get();
    if (!s || s->view.PgNum != pg || s->size != PAGESIZE ||
        memcmp(s->bytes.get(), image, static_cast<size_t>(s->view.at(s->view.NumKeys))) != 0)
      return false;
    view->reuse(s->view, image);
    return true;
  }

  // Page pg, whose bytes in the file are `old`, is to hold `image`: a
  // result kept for the old bytes becomes, by the edit, the result of the
  // new ones (or is dropped).
  void rewritten(PAGENO pg, const unsigned char* old, const unsigned char* image, const PageEdit& edit) {
    if (slots_.empty()) return;
    std::unique_ptr<Slot>& s = slots_[slotOf(pg)];
    if (!s || s->view.PgNum != pg || s->size != PAGESIZE) return;
    if (!old || memcmp(s->bytes.get(), old, static_cast<size_t>(PAGESIZE)) != 0 ||
        (edit.kind == PageEdit::Inserted && !s->view.inserted(edit.index, edit.bytes, edit.weight))) {
      s->view.PgNum = 0;  // holds no page
      return;
    }
    memcpy(s->bytes.get(), image, static_cast<size_t>(PAGESIZE));
  }

  void keep(const PageView& view, const unsigned char* image) {
    if (pageSize_ != PAGESIZE) {  // the first page, or new parms (tests)
      pageSize_ = PAGESIZE;
      const int64_t keys = PAGESIZE / KEY_ENTRY_OVERHEAD;
      const int64_t bytes = PAGESIZE + static_cast<int64_t>(sizeof(Slot)) + (keys > 128 ? 12 * keys : 0);
      slots_.clear();
      slots_.resize(static_cast<size_t>(std::clamp<int64_t>(kBudget / bytes, 16, 512)));
    }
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
  static constexpr int64_t kBudget = 3 << 19;  // 1.5 MiB
  size_t slotOf(PAGENO pg) const { return static_cast<size_t>(pg) % slots_.size(); }
  struct Slot {
    int32_t size = 0;
    std::unique_ptr<unsigned char[]> bytes;
    PageView view;
  };
  std::vector<std::unique_ptr<Slot>> slots_;
  int32_t pageSize_ = 0;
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
  bool inRange = pageInRange(Page, pages);
  if (!inRange)
    say("FetchPage: Pagenum %" PRId64 " out of range (%d,%" PRId64 ")\n", Page, 1, pages);
  const unsigned char* image = nullptr;
  if (inRange) {
    const int64_t off = (Page - 1) * PAGESIZE;
    image = fpbtree->bytesAt(off, static_cast<size_t>(PAGESIZE));
    if (!image) {
      if (!*spare) *spare = allocateArray<unsigned char>("PagePtr", static_cast<size_t>(PAGESIZE));
      if (fpbtree->readAllAt(off, spare->get(), static_cast<size_t>(PAGESIZE))) image = spare->get();
    }
  }
  if (image && (image[0] == NONLEAF || image[0] == LEAF) && parsed.reuse(Page, image, view)) {
    fpbtree->checkInPlace();
    return;
  }
  const bool parsedOk = image && view->parse(image, Page);
  fpbtree->checkInPlace();
  if (!parsedOk) {
    say("FetchPage: corrupted Page %" PRId64 "\n", Page);
    damagedFilesHint();
    die(-1);
  }
  if (view->PgTypeID == NONLEAF || view->PgTypeID == LEAF) {
    view->computeWeights();
    parsed.keep(*view, image);
  }
}

void PageRewritten(PAGENO Page, const unsigned char* image, const PageEdit& edit) {
  parsed.rewritten(Page, fpbtree->bytesAt((Page - 1) * PAGESIZE, static_cast<size_t>(PAGESIZE)), image, edit);
}

OwnedPage FetchPage(PAGENO Page) {
  static std::unique_ptr<unsigned char[]> spare;  // for a file that is not mapped
  static int32_t spareSize = 0;
  if (spareSize != PAGESIZE) spare.reset(), spareSize = PAGESIZE;
  PageView view;
  FetchPageImage(Page, &spare, &view);
  return buildPage(view);
}
