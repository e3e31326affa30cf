#include <new>

#include "PageView.h"
#include "allocate.h"
#include "ops.h"

namespace {

// An entry whose key buffer is not cleared first: decoding fills the key
// and its terminator, and nothing reads past them.
std::unique_ptr<KeyRecord> newEntry() {
  try {
    return std::make_unique_for_overwrite<KeyRecord>();
  } catch (const std::bad_alloc&) {
    cannotAlloc("KeyNode");
  }
}

}  // namespace

// The page record of a parsed page image.
OwnedPage buildPage(const PageView& view) {
  OwnedPage page = allocate<PageHdr>("PagePtr");
  page->PgTypeID = view.PgTypeID;
  page->PgNum = view.PgNum;
  page->PgNumOfNxtLfPg = view.PgNumOfNxtLfPg;
  page->NumBytes = view.NumBytes;
  page->NumKeys = view.NumKeys;
  page->PtrToFinalRtgPg = view.PtrToFinalRtgPg;
  std::unique_ptr<KeyRecord>* tail = &page->KeyListPtr;
  view.forEach([&](const EntryView& e) {
    auto key = newEntry();
    key->PgNum = e.PgNum;
    key->KeyLen = e.KeyLen;
    key->Posting = e.Posting;
    e.keyInto(key->StoredKey);
    *tail = std::move(key);
    tail = &(*tail)->Next;
    return true;
  });
  return page;
}

// Builds a page record from a PAGESIZE-byte image, or null when the image
// is damaged (see PageView::parse).
OwnedPage decodePage(const unsigned char* image, PAGENO expected) {
  PageView view;
  return view.parse(image, expected) ? buildPage(view) : nullptr;
}
