#include <cstring>

#include "allocate.h"
#include "ops.h"

// Page 1 has just split: its lower half moves to a new page at the end of
// the file, and page 1 becomes a non-leaf root above the two halves.
void SplitRoot(PAGENO RootPageNum, OwnedUpKey upKeyPtr, PageWrites& out) {
  auto middleKey = allocate<KeyRecord>("middleKey");
  middleKey->KeyLen = static_cast<KEYLEN>(strlen(upKeyPtr->key.get()));
  memcpy(middleKey->StoredKey, upKeyPtr->key.get(), static_cast<size_t>(middleKey->KeyLen) + 1);

  OwnedPage PagePtr = out.takeBack(RootPageNum);
  if (!PagePtr) return;  // the lower half is too big: commit reports it

  OwnedPage NewPagePtr = allocate<PageHdr>("NewPagePtr");
  NewPagePtr->PgTypeID = NONLEAF;
  NewPagePtr->PgNum = RootPageNum;
  NewPagePtr->PtrToFinalRtgPg = upKeyPtr->right;
  PAGENO M = out.newPageNum();
  PagePtr->PgNum = M;
  middleKey->PgNum = M;
  NewPagePtr->KeyListPtr = std::move(middleKey);
  upKeyPtr.reset();
  out.stage(std::move(NewPagePtr));
  out.stage(std::move(PagePtr));
}
