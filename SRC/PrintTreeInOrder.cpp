#include <cinttypes>
#include <cstdio>

#include "ops.h"

namespace {

void indent(int level) {
  for (int i = 0; i < 15 * level; i++) putchar(' ');
}

void listSubtree(PAGENO pgNum, int level, std::vector<PAGENO>& path) {
  OwnedPage p = FetchPage(pgNum);
  if (p->PgTypeID == NONLEAF) {
    path.push_back(pgNum);
    for (KeyRecord* e = p->KeyListPtr.get(); e; e = e->Next.get()) {
      checkDescent(path, e->PgNum);
      listSubtree(e->PgNum, level + 1, path);
      indent(level);
      printf("%s \n", e->StoredKey);
    }
    checkDescent(path, p->PtrToFinalRtgPg);
    listSubtree(p->PtrToFinalRtgPg, level + 1, path);
    path.pop_back();
  } else if (p->PgTypeID != LEAF) {
    printf("PrintTreeInOrder: Illegal PageType:%c in page# %" PRId64 "\n", p->PgTypeID, p->PgNum);
  } else {
    int count = 0;
    for (KeyRecord* e = p->KeyListPtr.get(); e; e = e->Next.get()) {
      if (++count == 1) {
        indent(level);
        printf("%s ", e->StoredKey);
      } else if (!e->Next) {
        printf("... %s ", e->StoredKey);
      }
    }
    printf("(%d) \n", count);
  }
  FreePage(std::move(p));
}

}  // namespace

// One line per leaf (first key, last key, count), indented 15 blanks per
// level, with each separator between its two subtrees.
void PrintTreeInOrder(PAGENO pgNum, int level) {
  std::vector<PAGENO> path;
  listSubtree(pgNum, level, path);
}
