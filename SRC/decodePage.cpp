#include <new>

#include "littleEndian.h"
#include "ops.h"
#include "allocate.h"

namespace {

// An entry whose key buffer is not cleared first: decoding fills the key
// and its terminator, and nothing reads past them.
std::unique_ptr<KeyRecord> newEntry() {
  try {
    return std::make_unique_for_overwrite<KeyRecord>();
  } catch (const std::bad_alloc&) {
    cannotAlloc("KeyNode");
  }
}

}  // namespace

// Builds a page record from a PAGESIZE-byte image. The image is damaged,
// and the result null, when it does not carry the number `expected` or when
// its key count or a key length would take the entries past the image.
OwnedPage decodePage(const unsigned char* image, PAGENO expected) {
  const int64_t end = PAGESIZE;
  if (end < 9) return nullptr;
  OwnedPage page = allocate<PageHdr>("PagePtr");
  page->PgTypeID = static_cast<char>(image[0]);
  page->PgNum = getI64(image + 1);
  if (page->PgNum != expected) return nullptr;
  const bool leaf = page->PgTypeID == LEAF, nonleaf = page->PgTypeID == NONLEAF;
  int64_t off = 9;
  if (leaf) {
    if (off + 8 > end) return nullptr;
    page->PgNumOfNxtLfPg = getI64(image + off);
    off += 8;
  }
  if (off + 8 > end) return nullptr;
  page->NumBytes = getI32(image + off);
  page->NumKeys = getI32(image + off + 4);
  off += 8;
  if (nonleaf) {
    if (off + 8 > end) return nullptr;
    page->PtrToFinalRtgPg = getI64(image + off);
    off += 8;
  }
  const int64_t minEntry = leaf || nonleaf ? KEY_ENTRY_OVERHEAD : 4;
  if (page->NumKeys < 0 || page->NumKeys > (end - off) / minEntry) return nullptr;

  std::unique_ptr<KeyRecord>* tail = &page->KeyListPtr;
  for (NUMKEYS i = 0; i < page->NumKeys; i++) {
    auto key = newEntry();
    if (nonleaf) {
      if (off + 8 > end) return nullptr;
      key->PgNum = getI64(image + off);
      off += 8;
    }
    if (off + 4 > end) return nullptr;
    key->KeyLen = getI32(image + off);
    off += 4;
    if (key->KeyLen < 0 || key->KeyLen > MAX_KEY_LEN || off + key->KeyLen > end) return nullptr;
    if (key->KeyLen < 16 && off + 16 <= end)  // the common short key: one fixed-size copy
      memcpy(key->StoredKey, image + off, 16);
    else
      memcpy(key->StoredKey, image + off, static_cast<size_t>(key->KeyLen));
    key->StoredKey[key->KeyLen] = '\0';
    off += key->KeyLen;
    if (leaf) {
      if (off + 8 > end) return nullptr;
      key->Posting = getI64(image + off);
      off += 8;
    }
    *tail = std::move(key);
    tail = &(*tail)->Next;
  }
  return page;
}
