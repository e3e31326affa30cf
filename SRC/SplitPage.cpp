#include "allocate.h"
#include "ops.h"

// Splits by number of entries: the old page keeps the first half (n / 2
// rounded up, less the middle entry for a non-leaf), the new page at the
// end of the file takes the rest. A leaf's middle key is copied up and
// stays; a non-leaf's middle key moves up and its child becomes the old
// page's right-most child.
OwnedUpKey SplitPage(OwnedPage PagePtr, PageWrites& out) {
  NUMKEYS n = PagePtr->NumKeys;
  NUMKEYS FirstHalfNumKeys = n / 2 + n % 2;

  OwnedPage newPage = allocate<PageHdr>("newPagePtr");
  newPage->PgTypeID = PagePtr->PgTypeID;
  newPage->PgNum = out.newPageNum();
  if (PagePtr->PgTypeID == LEAF)
    newPage->PgNumOfNxtLfPg = PagePtr->PgNumOfNxtLfPg;
  else
    newPage->PtrToFinalRtgPg = PagePtr->PtrToFinalRtgPg;

  KeyRecord* middle = entryAt(PagePtr.get(), FirstHalfNumKeys);
  newPage->KeyListPtr = std::move(middle->Next);
  OwnedUpKey upk = allocate<upKey>("upk");
  upk->left = PagePtr->PgNum;
  upk->right = newPage->PgNum;
  upk->key = strsave(middle->StoredKey);

  if (PagePtr->PgTypeID == LEAF) {
    PagePtr->PgNumOfNxtLfPg = newPage->PgNum;
  } else {
    PagePtr->PtrToFinalRtgPg = middle->PgNum;
    std::unique_ptr<KeyRecord>& toMiddle =
        FirstHalfNumKeys == 1 ? PagePtr->KeyListPtr : entryAt(PagePtr.get(), FirstHalfNumKeys - 1)->Next;
    toMiddle.reset();  // the middle entry leaves both pages
  }
  out.stage(std::move(PagePtr));
  out.stage(std::move(newPage));
  return upk;
}
