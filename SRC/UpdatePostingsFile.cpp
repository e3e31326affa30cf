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
    say("POSTINGSFILE: damaged posting record at %" PRId64 "\n", old);
    die(-1);
  }
  if (!isfull(n)) {
    // The slot before the count: a stop between the two leaves the list as it was.
    fppost->writeI64At(slotAt(old, n), NewTextOffset);
    fppost->writeI64At(old, n + 1);
    return;
  }

  // The new record is built whole, made and written before the old one is
  // freed: a move that fails (no such record can be made, a full disk)
  // leaves the list where it was. The two records are of different classes,
  // whose free lists do not meet, so the bytes are those of freeing first.
  const size_t count = static_cast<size_t>(n);
  const size_t bytes = static_cast<size_t>(recordBytes(n + 1));
  auto rec = allocateArray<unsigned char>("Textpointer List", bytes);
  if (!fppost->readAllAt(slotAt(old, 0), rec.get() + slotAt(0, 0), static_cast<size_t>(POSTING_FIELD_BYTES) * count)) {
    say("POSTINGSFILE: damaged posting record at %" PRId64 "\n", old);
    die(-1);
  }
  putI64(rec.get(), n + 1);
  putI64(rec.get() + slotAt(0, n), NewTextOffset);
  const POSTINGSPTR moved = getrec(n + 1);
  fppost->writeAt(moved, rec.get(), bytes);
  freerec(old, n);
  *pPostOffset = moved;
}
