#include "ops.h"
#include "postingRecord.h"

PostingFault postingCountFault(POSTINGSPTR rec, NUMPTRS n, int64_t fileSize) {
  if (n < 0) return PostingFault::Negative;
  if (n > LISTSIZE[NUM_SIZE_CLASSES - 1]) return PostingFault::TooBig;
  const int64_t slotsInFile = (fileSize - rec) / POSTING_FIELD_BYTES - 1;
  return LISTSIZE[sizeClass(n)] <= slotsInFile ? PostingFault::None : PostingFault::PastEnd;
}

NUMPTRS postingCount(POSTINGSPTR pptr) {
  int64_t n;
  if (pptr < POSTINGS_HEADER_BYTES || !fppost->readI64At(pptr, &n)) return -1;
  return postingCountFault(pptr, n, fppost->size()) == PostingFault::None ? n : -1;
}
