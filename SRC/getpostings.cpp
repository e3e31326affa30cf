#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "littleEndian.h"
#include "ops.h"
#include "postingRecord.h"

// Prints every document of the posting record at pptr, numbered from 1.
void getpostings(POSTINGSPTR pptr) {
  const NUMPTRS n = postingCount(pptr);
  if (n < 0) {
    printf("getpostings: damaged posting record at %" PRId64 "\n", pptr);
    return;
  }
  unsigned char chunk[8 * 512];
  NUMPTRS i = 0;
  while (i < n) {
    NUMPTRS take = std::min<NUMPTRS>(n - i, 512);
    size_t got = fppost->readAt(slotAt(pptr, i), chunk, static_cast<size_t>(POSTING_FIELD_BYTES * take));
    for (NUMPTRS j = 0; j < take && POSTING_FIELD_BYTES * (j + 1) <= static_cast<NUMPTRS>(got); j++) {
      printf("-------document #%d-----\n", static_cast<int>(i + j + 1));
      pr_msg(getI64(chunk + POSTING_FIELD_BYTES * j), fptext.get());
    }
    i += take;
  }
  printf("\n");
}
