#include <cstring>

#include "PageView.h"
#include "allocate.h"
#include "ops.h"

// Enters the key that a split of a child sent up. The pointer that led to
// the child that split keeps its left half; the new entry's successor (or
// the right-most pointer) now leads to its right half.
OwnedUpKey InsertKeyInNonLeaf(const PageView& page, OwnedUpKey MiddleKey, PageWrites& out) {
  if (!MiddleKey) return nullptr;  // nothing below split: the page is not written
  OwnedPage PagePtr = buildPage(page);
  auto entry = allocate<KeyRecord>("NewKeyNode");
  entry->PgNum = MiddleKey->left;
  entry->KeyLen = static_cast<KEYLEN>(strlen(MiddleKey->key.get()));
  memcpy(entry->StoredKey, MiddleKey->key.get(), static_cast<size_t>(entry->KeyLen) + 1);

  if (PagePtr->NumKeys == 0) {
    PagePtr->PtrToFinalRtgPg = MiddleKey->right;
    PagePtr->KeyListPtr = std::move(entry);
    out.stage(std::move(PagePtr));
    return nullptr;
  }

  int Found = 0;
  int InsertionPosition =
      FindInsertionPosition(PagePtr->KeyListPtr.get(), entry->StoredKey, &Found, PagePtr->NumKeys, 0);
  KeyRecord* added = linkEntry(PagePtr.get(), std::move(entry), InsertionPosition);
  if (added->Next)
    added->Next->PgNum = MiddleKey->right;
  else
    PagePtr->PtrToFinalRtgPg = MiddleKey->right;
  fillIn(PagePtr.get());
  if (PagePtr->NumBytes > PAGESIZE) return SplitPage(std::move(PagePtr), out);
  out.stage(std::move(PagePtr));
  return nullptr;
}
