// The page reader and the page dump on arbitrary bytes. The input is a page
// size (2 bytes, little-endian, 1 to 4096) and then a whole B-TREE_FILE
// image: every whole page is decoded (and, when it decodes, encoded and
// decoded again to the same page), fetched, and dumped; the dump also sees
// the partial page at the end and numbers out of range.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz.h"

namespace {

void expectSamePage(const PageHdr& a, const PageHdr& b) {
  FUZZ_CHECK(a.PgTypeID == b.PgTypeID && a.PgNum == b.PgNum && a.NumKeys == b.NumKeys);
  if (a.PgTypeID == LEAF) FUZZ_CHECK(a.PgNumOfNxtLfPg == b.PgNumOfNxtLfPg);
  if (a.PgTypeID == NONLEAF) FUZZ_CHECK(a.PtrToFinalRtgPg == b.PtrToFinalRtgPg);
  const KeyRecord *x = a.KeyListPtr.get(), *y = b.KeyListPtr.get();
  for (; x && y; x = x->Next.get(), y = y->Next.get()) {
    FUZZ_CHECK(x->KeyLen == y->KeyLen && memcmp(x->StoredKey, y->StoredKey, static_cast<size_t>(x->KeyLen)) == 0);
    if (a.PgTypeID == LEAF) FUZZ_CHECK(x->Posting == y->Posting);
    if (a.PgTypeID == NONLEAF) FUZZ_CHECK(x->PgNum == y->PgNum);
  }
  FUZZ_CHECK(!x && !y);
}

void checkDecoded(const PageHdr& page, PAGENO expected) {
  FUZZ_CHECK(page.PgNum == expected);
  int64_t keys = 0, used = 0;
  for (const KeyRecord* k = page.KeyListPtr.get(); k; k = k->Next.get()) {
    keys++;
    FUZZ_CHECK(k->KeyLen >= 0 && k->KeyLen <= MAX_KEY_LEN && k->StoredKey[k->KeyLen] == '\0');
    used += 4 + k->KeyLen + (page.PgTypeID == LEAF || page.PgTypeID == NONLEAF ? 8 : 0);
  }
  FUZZ_CHECK(keys == page.NumKeys);
  FUZZ_CHECK(used <= PAGESIZE);
}

void decodeOne(const unsigned char* bytes, PAGENO n) {
  // An exact-size copy, so that a read past the image is caught.
  auto image = std::make_unique<unsigned char[]>(static_cast<size_t>(PAGESIZE));
  memcpy(image.get(), bytes, static_cast<size_t>(PAGESIZE));
  PAGENO stored = n;
  if (PAGESIZE >= 9) memcpy(&stored, image.get() + 1, 8);  // the host is little-endian, as the files are
  for (PAGENO expected : {n, stored}) {
    OwnedPage page = decodePage(image.get(), expected);
    if (!page) continue;
    checkDecoded(*page, expected);
    fillIn(page.get());
    if (page->NumBytes > PAGESIZE) continue;
    auto again = std::make_unique<unsigned char[]>(static_cast<size_t>(PAGESIZE));
    encodePage(*page, again.get());
    OwnedPage back = decodePage(again.get(), expected);
    FUZZ_CHECK(back != nullptr);
    expectSamePage(*page, *back);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzInit();
  if (size < 2) return 0;
  const int32_t pagesize = data[0] | (data[1] << 8);
  if (pagesize < 1 || pagesize > 4096) return 0;
  PAGESIZE = pagesize;
  data += 2, size -= 2;

  const PAGENO pages = static_cast<PAGENO>(size / static_cast<size_t>(PAGESIZE));
  for (PAGENO n = 1; n <= pages && n <= 64; n++) decodeOne(data + (n - 1) * PAGESIZE, n);

  fpbtree = Stream::adopt(memFile("B-TREE_FILE", data, size), "B-TREE_FILE", false);
  for (PAGENO n = 0; n <= pages + 1 && n <= 64; n++) {
    try {
      OwnedPage page = FetchPage(n);
      FUZZ_CHECK(n >= 1 && n <= pages);
    } catch (const Stopped& d) {
      FUZZ_CHECK(d.status == -1);
    }
  }
  const PAGENO dumps[] = {-1, 0, pages + 1, INT64_MAX, INT64_MIN};
  for (PAGENO n : dumps) printPage(n, fpbtree.get());
  for (PAGENO n = 1; n <= pages + 1 && n <= 64; n++) printPage(n, fpbtree.get());
  fpbtree.reset();
  return 0;
}
