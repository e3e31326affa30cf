#include "PageView.h"
#include "allocate.h"
#include "ops.h"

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
    auto key = allocate<KeyRecord>("KeyNode");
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
