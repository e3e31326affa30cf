/*
 * Reads a record's count, giving -1 for an offset inside the header, a failed read or a faulty
 * count.
 */
#include "ops.h"
#include "postingRecord.h"

NUMPTRS postingCount(POSTINGSPTR pptr) {
  int64_t n;
  if (pptr < POSTINGS_HEADER_BYTES || !fppost->readI64At(pptr, &n)) return -1;
  return postingCountFault(pptr, n, fppost->size()) == PostingFault::None ? n : -1;
}
