#include <cstring>

#include "entryCodec.h"
#include "littleEndian.h"
#include "ops.h"

// Writes the PAGESIZE-byte image of a page whose NumBytes and NumKeys are
// current: header, entries in list order, then filler.
void encodePage(const PageHdr& page, unsigned char* image) {
  unsigned char* p = image;
  *p++ = static_cast<unsigned char>(page.PgTypeID);
  putI64(p, page.PgNum), p += 8;
  if (page.PgTypeID == LEAF) putI64(p, page.PgNumOfNxtLfPg), p += 8;
  putI32(p, page.NumBytes), p += 4;
  putI32(p, page.NumKeys), p += 4;
  if (page.PgTypeID == NONLEAF) putI64(p, page.PtrToFinalRtgPg), p += 8;
  for (const KeyRecord* k = page.KeyListPtr.get(); k; k = k->Next.get()) {
    p = encodeEntry(p, page.PgTypeID, k->PgNum, k->StoredKey, k->KeyLen, k->Posting);
  }
  memset(p, PAGE_FILLER, static_cast<size_t>(image + PAGESIZE - p));
}
