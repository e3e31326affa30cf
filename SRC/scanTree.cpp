#include <cinttypes>
#include <cstdio>

#include "descent.h"
#include "ops.h"

// Hands every key to f in ascending order: down the left-most path to the
// first leaf, then along the leaf chain. A chain that leads back to a leaf
// already scanned is a cycle, and the scan stops before that leaf.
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
  LeafChainGuard chain(FindNumPagesInTree());
  for (;;) {
    if (p->PgTypeID != LEAF) {
      printf("scanTree: page %" PRId64 " on the leaf chain is not a leaf\n", p->PgNum);
      break;
    }
    scanLeaf(p.get(), f);
    chain.walked(p->PgNum);
    const PAGENO nextPg = p->PgNumOfNxtLfPg;
    if (nextPg == NO_NEXT_LEAF) break;
    if (chain.returns(nextPg)) {
      printf("scanTree: the leaf chain does not end (a cycle through page %" PRId64 ")\n", nextPg);
      break;
    }
    OwnedPage next = FetchPage(nextPg);
    FreePage(std::move(p));
    p = std::move(next);
  }
  FreePage(std::move(p));
}
