#include <cinttypes>
#include <cstdio>

#include "allocate.h"
#include "littleEndian.h"
#include "ops.h"
#include "postingRecord.h"

// Appends an offset to the list at *pPostOffset. A full list moves to a
// record of the next class, and *pPostOffset is given the new offset.
void UpdatePostingsFile(POSTINGSPTR* pPostOffset, TEXTPTR NewTextOffset) {
  const POSTINGSPTR old = *pPostOffset;
  const NUMPTRS n = postingCount(old);
  if (n < 1) {
    printf("POSTINGSFILE: damaged posting record at %" PRId64 "\n", old);
    die(-1);
  }
  if (!isfull(n)) {
    // The slot before the count: a stop between the two leaves the list as it was.
    fppost->writeI64At(slotAt(old, n), NewTextOffset);
    fppost->writeI64At(old, n + 1);
    return;
  }

  // The new record is built whole before the old one is freed, so a failed
  // allocation changes nothing.
  const size_t count = static_cast<size_t>(n);
  const size_t bytes = static_cast<size_t>(recordBytes(n + 1));
  auto rec = allocateArray<unsigned char>("Textpointer List", bytes);
  if (!fppost->readAllAt(slotAt(old, 0), rec.get() + slotAt(0, 0), static_cast<size_t>(POSTING_FIELD_BYTES) * count)) {
    printf("POSTINGSFILE: damaged posting record at %" PRId64 "\n", old);
    die(-1);
  }
  putI64(rec.get(), n + 1);
  putI64(rec.get() + slotAt(0, n), NewTextOffset);
  freerec(old, n);
  *pPostOffset = getrec(n + 1);
  fppost->writeAt(*pPostOffset, rec.get(), bytes);
}
