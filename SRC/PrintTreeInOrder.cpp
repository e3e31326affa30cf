#include <cinttypes>
#include <cstdio>

#include "ops.h"

namespace {

void indent(int level) {
  for (int i = 0; i < 15 * level; i++) putchar(' ');
}

// In a tree every page has one parent; a page listed a second time means
// pointers that meet, and following them again could multiply the work
// level by level, so it is a corrupted page like a cycle.
void listSubtree(PAGENO pgNum, int level, std::vector<PAGENO>& path, std::vector<bool>& listed) {
  OwnedPage p = FetchPage(pgNum);
  if (listed[static_cast<size_t>(pgNum)]) {
    printf("FetchPage: corrupted Page %" PRId64 "\n", pgNum);
    die(-1);
  }
  listed[static_cast<size_t>(pgNum)] = true;
  if (p->PgTypeID == NONLEAF) {
    path.push_back(pgNum);
    for (KeyRecord* e = p->KeyListPtr.get(); e; e = e->Next.get()) {
      checkDescent(path, e->PgNum);
      listSubtree(e->PgNum, level + 1, path, listed);
      indent(level);
      printf("%s \n", e->StoredKey);
    }
    checkDescent(path, p->PtrToFinalRtgPg);
    listSubtree(p->PtrToFinalRtgPg, level + 1, path, listed);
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
  std::vector<bool> listed(static_cast<size_t>(FindNumPagesInTree()) + 1);
  listSubtree(pgNum, level, path, listed);
}
