#include "PageView.h"

bool PageView::parse(const unsigned char* image, PAGENO expected) {
  const int64_t end = PAGESIZE;
  if (end < 9) return false;
  image_ = image;
  PgTypeID = static_cast<char>(image[0]);
  PgNum = getI64(image + 1);
  if (PgNum != expected) return false;
  const bool leaf = PgTypeID == LEAF, nonleaf = PgTypeID == NONLEAF;
  int64_t off = 9;
  if (leaf) {
    if (off + 8 > end) return false;
    PgNumOfNxtLfPg = getI64(image + off);
    off += 8;
  }
  if (off + 8 > end) return false;
  NumBytes = getI32(image + off);
  NumKeys = getI32(image + off + 4);
  off += 8;
  if (nonleaf) {
    if (off + 8 > end) return false;
    PtrToFinalRtgPg = getI64(image + off);
    off += 8;
  }
  const int64_t minEntry = leaf || nonleaf ? KEY_ENTRY_OVERHEAD : 4;
  if (NumKeys < 0 || NumKeys > (end - off) / minEntry) return false;
  entries_ = off;
  return walk([](const EntryView&) { return true; });
}
