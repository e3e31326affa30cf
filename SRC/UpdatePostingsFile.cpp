#include <cinttypes>
#include <cstdio>

#include "allocate.h"
#include "littleEndian.h"
#include "ops.h"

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
    fppost->writeI64At(old + 8 + 8 * n, NewTextOffset);
    fppost->writeI64At(old, n + 1);
    return;
  }

  // The new record is built whole before the old one is freed, so a failed
  // allocation changes nothing.
  const size_t count = static_cast<size_t>(n);
  auto rec = allocateArray<unsigned char>("Textpointer List", 8 * (count + 2));
  if (!fppost->readAllAt(old + 8, rec.get() + 8, 8 * count)) {
    printf("POSTINGSFILE: damaged posting record at %" PRId64 "\n", old);
    die(-1);
  }
  putI64(rec.get(), n + 1);
  putI64(rec.get() + 8 * (count + 1), NewTextOffset);
  freerec(old, n);
  *pPostOffset = getrec(n + 1);
  fppost->writeAt(*pPostOffset, rec.get(), 8 * (count + 2));
}
