#include <cinttypes>
#include <cstdio>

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

// The entries of a dumped page; stops at the first that is damaged.
void printEntries(Cursor& c, char type, int32_t keys) {
  char key[WORD_SIZE];
  for (int32_t e = 0; e < keys && (type == LEAF || type == NONLEAF); e++) {
    int64_t child = 0, posting = 0;
    int32_t len = 0;
    if (type == NONLEAF) {
      if (!c.i64(&child)) return;
      printf("NextPage:%" PRId64 ", ", child);
      if (!c.i32(&len)) return (void)printf("\n");
    } else {
      if (!c.i32(&len)) return;
      printf("Keylength:%d, ", len);
    }
    if (len < 0 || len >= WORD_SIZE || !c.take(len)) {
      printf("key:?? (length %d does not fit)\n", len);
      return;
    }
    memcpy(key, c.p + c.off - len, static_cast<size_t>(len));
    key[len] = '\0';
    printf("key:%s, ", key);
    if (type == NONLEAF) {
      printf("length:%d\n", len);
    } else {
      if (!c.i64(&posting)) return (void)printf("\n");
      printf("Postings offset:%" PRId64 "\n", posting);
    }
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
