#include "ops.h"

// The child under which Key belongs: beside the first key that Key equals
// or orders before, else the right-most child (also for a page without keys).
PAGENO FindPageNumOfChild(PageHdr* PagePtr, KeyRecord* KeyListTraverser, const char* Key, NUMKEYS NumKeys) {
  if (NumKeys == 0) return PagePtr->PtrToFinalRtgPg;
  const double weight = str2dbl(Key);
  for (NUMKEYS i = 0; i < NumKeys && KeyListTraverser; i++, KeyListTraverser = KeyListTraverser->Next.get()) {
    KeyListTraverser->StoredKey[KeyListTraverser->KeyLen] = '\0';
    if (weight <= str2dbl(KeyListTraverser->StoredKey)) return KeyListTraverser->PgNum;
  }
  return PagePtr->PtrToFinalRtgPg;
}
