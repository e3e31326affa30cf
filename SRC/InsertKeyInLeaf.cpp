#include <cstring>

#include "PageView.h"
#include "allocate.h"
#include "ops.h"

OwnedUpKey InsertKeyInLeaf(const PageView& leaf, const char* Key, TEXTPTR TextOffset, PageWrites& out) {
  POSTINGSPTR posting = 0;
  if (FindKeyInView(leaf, Key, &posting)) {
    // The key is there (perhaps as another word of equal weight): add the
    // document; the leaf changes only if the list had to move.
    const POSTINGSPTR before = posting;
    UpdatePostingsFile(&posting, TextOffset);
    if (posting == before) return nullptr;
    OwnedPage PagePtr = buildPage(leaf);
    int Found = 0;
    int position = FindInsertionPosition(PagePtr->KeyListPtr.get(), Key, &Found, PagePtr->NumKeys, 0);
    entryAt(PagePtr.get(), position)->Posting = posting;
    out.stage(std::move(PagePtr));
    return nullptr;
  }

  OwnedPage PagePtr = buildPage(leaf);
  int Found = 0;
  int InsertionPosition = FindInsertionPosition(PagePtr->KeyListPtr.get(), Key, &Found, PagePtr->NumKeys, 0);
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
