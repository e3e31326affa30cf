#include <cstring>

#include "PageView.h"
#include "allocate.h"
#include "littleEndian.h"
#include "ops.h"

namespace {

// The leaf's record with Key entered before entry `index`, or split when
// it no longer fits.
OwnedUpKey insertIntoRecord(const PageView& leaf, const char* Key, TEXTPTR TextOffset, PageWrites& out) {
  OwnedPage PagePtr = buildPage(leaf);
  int Found = 0;
  int InsertionPosition = FindInsertionPosition(PagePtr->KeyListPtr.get(), Key, &Found, PagePtr->NumKeys, 0);
  POSTINGSPTR PostOffset = 0;
  CreatePosting(TextOffset, &PostOffset);
  auto NewKeyNode = allocate<KeyRecord>("NewKeyNode");
  NewKeyNode->KeyLen = static_cast<KEYLEN>(strlen(Key));
  memcpy(NewKeyNode->StoredKey, Key, static_cast<size_t>(NewKeyNode->KeyLen) + 1);
  NewKeyNode->Posting = PostOffset;
  linkEntry(PagePtr.get(), std::move(NewKeyNode), InsertionPosition);
  fillIn(PagePtr.get());
  if (PagePtr->NumBytes > PAGESIZE) return SplitPage(std::move(PagePtr), out);
  out.stage(std::move(PagePtr));
  return nullptr;
}

}  // namespace

// A page that can be (see PageView::editableAt) is edited as an image: the
// posting offset of an entry changed in place, or a new entry moved in
// between the others when it fits. Otherwise the page's record is built,
// edited and encoded.
OwnedUpKey InsertKeyInLeaf(const PageView& leaf, const char* Key, double weight, TEXTPTR TextOffset,
                           PageWrites& out) {
  POSTINGSPTR posting = 0;
  NUMKEYS index = 0;
  if (FindKeyInView(leaf, weight, &posting, &index)) {
    // The key is there (perhaps as another word of equal weight): add the
    // document; the leaf changes only if the list had to move.
    const POSTINGSPTR before = posting;
    UpdatePostingsFile(&posting, TextOffset);
    if (posting == before) return nullptr;
    if (leaf.editableAt(index, weight)) {
      unsigned char* image = out.stageImage(leaf.PgNum, PageEdit{PageEdit::Postings});
      memcpy(image, leaf.image(), static_cast<size_t>(PAGESIZE));
      const EntryView e = leaf.entry(index);
      putI64(image + e.postingAt(), posting);
      return nullptr;
    }
    OwnedPage PagePtr = buildPage(leaf);
    int Found = 0;
    int position = FindInsertionPosition(PagePtr->KeyListPtr.get(), Key, &Found, PagePtr->NumKeys, 0);
    entryAt(PagePtr.get(), position)->Posting = posting;
    out.stage(std::move(PagePtr));
    return nullptr;
  }

  const KEYLEN len = static_cast<KEYLEN>(strlen(Key));
  const int64_t bytes = int64_t{leaf.NumBytes} + entryBytes(LEAF, len);
  if (bytes > PAGESIZE || !leaf.editableAt(index, weight)) return insertIntoRecord(leaf, Key, TextOffset, out);
  POSTINGSPTR PostOffset = 0;
  CreatePosting(TextOffset, &PostOffset);
  const int32_t entry = static_cast<int32_t>(entryBytes(LEAF, len));
  unsigned char* image = out.stageImage(leaf.PgNum, PageEdit{PageEdit::Inserted, index, entry, weight});
  const unsigned char* old = leaf.image();
  const size_t at = static_cast<size_t>(leaf.at(index));
  const size_t end = static_cast<size_t>(leaf.NumBytes);
  memcpy(image, old, at);
  putI32(image + LEAF_NUMBYTES_AT, static_cast<NUMBYTES>(bytes));
  putI32(image + LEAF_NUMKEYS_AT, leaf.NumKeys + 1);
  unsigned char* p = image + at;
  p = encodeEntry(p, LEAF, 0, Key, len, PostOffset);
  memcpy(p, old + at, end - at), p += end - at;
  memset(p, PAGE_FILLER, static_cast<size_t>(image + PAGESIZE - p));
  return nullptr;
}
