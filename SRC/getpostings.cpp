/*
 * Walks one posting record through forEachPosting, whose two callbacks read offsets from fppost
 * and print each document from fptext.
 */
#include <cinttypes>
#include <cstdio>

#include "ops.h"
#include "postingRecord.h"

// Prints every document of the posting record at pptr, numbered from 1.
void getpostings(POSTINGSPTR pptr) {
  const NUMPTRS n = postingCount(pptr);
  // A negative count means damage, so stop before any offset is read.
  if (n < 0) {
    printf("getpostings: damaged posting record at %" PRId64 "\n", pptr);
    return;
  }
  forEachPosting(
      pptr, n, [](int64_t off, unsigned char* buf, size_t len) { return fppost->readAt(off, buf, len); },
      [](NUMPTRS i, TEXTPTR doc) {
        printf("-------document #%d-----\n", static_cast<int>(i + 1));
        pr_msg(doc, fptext.get());
        return true;
      });
  printf("\n");
}
