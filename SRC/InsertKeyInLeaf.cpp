#include <cstring>

#include "allocate.h"
#include "ops.h"

OwnedUpKey InsertKeyInLeaf(OwnedPage PagePtr, const char* Key, TEXTPTR TextOffset, PageWrites& out) {
  int Found = 0;
  int InsertionPosition = FindInsertionPosition(PagePtr->KeyListPtr.get(), Key, &Found, PagePtr->NumKeys, 0);
  if (Found == 1) {
    // The key is there (perhaps as another word of equal weight): add the
    // document; the leaf changes only if the list had to move.
    KeyRecord* entry = entryAt(PagePtr.get(), InsertionPosition);
    POSTINGSPTR before = entry->Posting;
    UpdatePostingsFile(&entry->Posting, TextOffset);
    if (entry->Posting == before)
      FreePage(std::move(PagePtr));
    else
      out.stage(std::move(PagePtr));
    return nullptr;
  }

  POSTINGSPTR PostOffset = 0;
  CreatePosting(TextOffset, &PostOffset);
  auto NewKeyNode = allocate<KeyRecord>("NewKeyNode");
  NewKeyNode->KeyLen = static_cast<KEYLEN>(strlen(Key));
  memcpy(NewKeyNode->StoredKey, Key, static_cast<size_t>(NewKeyNode->KeyLen) + 1);
  NewKeyNode->Posting = PostOffset;
  linkEntry(PagePtr.get(), std::move(NewKeyNode), InsertionPosition);
  fillIn(PagePtr.get());
  if (PagePtr->NumBytes > PAGESIZE) return SplitPage(std::move(PagePtr), out);
  out.stage(std::move(PagePtr));
  return nullptr;
}
