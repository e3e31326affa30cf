#include "ops.h"
#include "postingRecord.h"

NUMPTRS postingCount(POSTINGSPTR pptr) {
  int64_t n;
  if (pptr < POSTINGS_HEADER_BYTES || !fppost->readI64At(pptr, &n)) return -1;
  if (n < 0 || n > LISTSIZE[NUM_SIZE_CLASSES - 1]) return -1;
  int64_t slotsInFile = (fppost->size() - pptr) / POSTING_FIELD_BYTES - 1;
  return LISTSIZE[sizeClass(n)] <= slotsInFile ? n : -1;
}
