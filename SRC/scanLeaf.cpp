/*
 * Calls f on each entry of one leaf in list order; an empty leaf gives no calls.
 */
#include "ops.h"

void scanLeaf(PageHdr* p, Visitor f) {
  for (KeyRecord* k = p->KeyListPtr.get(); k; k = k->Next.get()) f(k);
}
