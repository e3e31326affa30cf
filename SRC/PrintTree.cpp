#include <cinttypes>
#include <cstdio>

#include "PageView.h"
#include "allocate.h"
#include "littleEndian.h"
#include "ops.h"

namespace {

// Reads fields from a page image of `size` bytes without passing its end.
struct Cursor {
  const unsigned char* p;
  int64_t size;
  int64_t off = 0;
  bool i64(int64_t* v) { return take(8) && (*v = getI64(p + off - 8), true); }
  bool i32(int32_t* v) { return take(4) && (*v = getI32(p + off - 4), true); }
  bool take(int64_t n) { return off + n <= size ? (off += n, true) : false; }
};

// The entries of a dumped page, as far as each can be read; stops at the
// first that is damaged. A key of WORD_SIZE or more letters is shown as
// not fitting as well.
void printEntries(Cursor& c, char type, int32_t keys) {
  if (type != LEAF && type != NONLEAF) return;
  char key[WORD_SIZE];
  for (int32_t i = 0; i < keys; i++) {
    EntryView e;
    const EntryStep got = decodeEntry(c.p, c.size, c.off, type, &e);
    if (got == EntryStep::NoChild) return;
    if (type == NONLEAF) printf("NextPage:%" PRId64 ", ", e.PgNum);
    if (got == EntryStep::NoKeyLength) {
      if (type == NONLEAF) printf("\n");
      return;
    }
    if (type == LEAF) printf("Keylength:%d, ", e.KeyLen);
    if (got == EntryStep::BadKeyLength || got == EntryStep::NoKey || e.KeyLen >= WORD_SIZE) {
      printf("key:?? (length %d does not fit)\n", e.KeyLen);
      return;
    }
    e.keyInto(key);
    printf("key:%s, ", key);
    if (type == NONLEAF) {
      printf("length:%d\n", e.KeyLen);
    } else if (got == EntryStep::NoPosting) {
      printf("\n");
      return;
    } else {
      printf("Postings offset:%" PRId64 "\n", e.Posting);
    }
    c.off = e.end;
  }
}

}  // namespace

// Prints page i as stored, field by field, without checking it.
void printPage(PAGENO i, Stream* fpb) {
  if (i <= 0) {
    puts("page numbers start from 1 and on");
    return;
  }
  int64_t off;
  if (__builtin_mul_overflow(i - 1, static_cast<int64_t>(PAGESIZE), &off) || off >= ffsize(fpb)) {
    puts("page numbers start from 1 and not exceed the last one ");
    return;
  }
  auto image = allocateArray<unsigned char>("PagePtr", static_cast<size_t>(PAGESIZE));
  Cursor c{image.get(), static_cast<int64_t>(fpb->readAt(off, image.get(), static_cast<size_t>(PAGESIZE)))};
  if (!c.take(1)) die(0);
  const char type = static_cast<char>(image[0]);
  printf("Leafstatus:%c\n", type);
  int64_t v;
  int32_t bytes, keys;
  if (c.i64(&v)) {
    printf("Page#:%" PRId64 "\n", v);
    bool ok = true;
    if (type == LEAF && (ok = c.i64(&v))) printf("PtrtoNextLeafPage:%" PRId64 "\n", v);
    if (ok && (ok = c.i32(&bytes))) printf("Number of bytes occcupied:%d\n", bytes);
    if (ok && (ok = c.i32(&keys))) printf("Number of keys:%d\n", keys);
    if (ok && type == NONLEAF && (ok = c.i64(&v))) printf("PtrToFinalRtgPg%" PRId64 "\n", v);
    if (ok) printEntries(c, type, keys);
  }
  printf("\n");
}

int PrintTree() {
  auto fpb = Stream::open("B-TREE_FILE", Stream::Mode::ReadOnly);
  if (!fpb) {
    puts("PrintTree: cannot open B-TREE_FILE for reading");
    return 1;
  }
  printf("Here is the B-Tree By Page (starting with the root):\n\n");
  PAGENO pages = ffsize(fpb.get()) / PAGESIZE;
  for (PAGENO i = 1; i <= pages; i++) printPage(i, fpb.get());
  return 0;
}
