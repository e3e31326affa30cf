#include "ops.h"
#include "postingRecord.h"

// The record becomes the first of its class's free list.
void freerec(POSTINGSPTR pptr, NUMPTRS size) {
  int k = sizeClass(size);
  int64_t head;
  if (!fppost->readI64At(freeListHeadAt(k), &head)) head = EmptyList;
  fppost->writeI64At(freeListHeadAt(k), pptr);
  fppost->writeI64At(pptr, head);
}
