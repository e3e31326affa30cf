#include <cinttypes>
#include <cstdio>

#include "ops.h"
#include "postingRecord.h"

// Records on free list i. A walk longer than the file has records is a
// cycle, and stops there.
int getcount(int i) {
  int64_t p;
  if (!fppost->readI64At(freeListHeadAt(i), &p)) return 0;
  int count = 0;
  const int64_t limit = fppost->size() / 16;
  while (p != EmptyList && count <= limit) {
    count++;
    if (!fppost->readI64At(p, &p)) break;
  }
  return count;
}

void postStats() {
  int total = 0;
  for (int i = 0; i < 20; i++) {
    printf("size:%ld ", static_cast<long>(LISTSIZE[i]));
    int n = getcount(i);
    printf(" count:%d\n", n);
    total += static_cast<int>(n * LISTSIZE[i]);
  }
  printf("ExtFragm: %d empty slots, 4(?) bytes each\n", total);
  printf("growth factor:%g\n", GF);
}
