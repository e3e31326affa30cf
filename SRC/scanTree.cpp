#include <cinttypes>
#include <cstdio>

#include "ops.h"

// Hands every key to f in ascending order: down the left-most path to the
// first leaf, then along the leaf chain. A chain longer than the file has
// pages is a cycle, and the scan stops there.
void scanTree(Visitor f) {
  std::vector<PAGENO> path;
  OwnedPage p = FetchPage(1);
  while (p->PgTypeID == NONLEAF) {
    PAGENO c = p->KeyListPtr ? p->KeyListPtr->PgNum : p->PtrToFinalRtgPg;
    path.push_back(p->PgNum);
    checkDescent(path, c);
    OwnedPage next = FetchPage(c);
    FreePage(std::move(p));
    p = std::move(next);
  }
  const PAGENO limit = FindNumPagesInTree();
  for (PAGENO visited = 1;; visited++) {
    if (p->PgTypeID != LEAF) {
      printf("scanTree: page %" PRId64 " on the leaf chain is not a leaf\n", p->PgNum);
      break;
    }
    scanLeaf(p.get(), f);
    if (p->PgNumOfNxtLfPg == NO_NEXT_LEAF) break;
    if (visited >= limit) {
      printf("scanTree: the leaf chain does not end (a cycle through page %" PRId64 ")\n", p->PgNumOfNxtLfPg);
      break;
    }
    OwnedPage next = FetchPage(p->PgNumOfNxtLfPg);
    FreePage(std::move(p));
    p = std::move(next);
  }
  FreePage(std::move(p));
}
