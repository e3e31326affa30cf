/*
 * Recomputes a page's key and byte counts from its key list, as encodePage needs them.
 */
#include "ops.h"

void fillIn(PageHdr* PagePtr) {
  NUMKEYS keys = 0;
  NUMBYTES bytes = PAGE_HEADER_BYTES;
  for (const KeyRecord* k = PagePtr->KeyListPtr.get(); k; k = k->Next.get()) {
    keys++;
    bytes += KEY_ENTRY_OVERHEAD + k->KeyLen;
  }
  PagePtr->NumKeys = keys;
  PagePtr->NumBytes = bytes;
}
