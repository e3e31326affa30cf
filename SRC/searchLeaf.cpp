#include "ops.h"

POSTINGSPTR searchLeaf(PageHdr* PagePtr, const char* key) {
  int Found = 0;
  int position = FindInsertionPosition(PagePtr->KeyListPtr.get(), key, &Found, PagePtr->NumKeys, 0);
  if (Found != 1) return NOT_FOUND;
  return entryAt(PagePtr, position)->Posting;
}
