#include <cinttypes>
#include <cstdio>

#include "ops.h"

// A key and the number of offsets in its posting list.
int printOcc(KeyRecord* p) {
  NUMPTRS n = postingCount(p->Posting);
  if (n < 0)
    printf("%s: damaged posting record at %" PRId64 "\n", p->StoredKey, p->Posting);
  else
    printf("%s:%" PRId64 "\n", p->StoredKey, n);
  return 0;
}
