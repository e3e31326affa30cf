#include <cinttypes>
#include <cstdio>

#include "ops.h"

// Inserts below page PageNo, holding the page while the levels below run;
// returns what the page's own split sends up, or null.
OwnedUpKey PropagatedInsertion(PAGENO PageNo, const char* Key, TEXTPTR TextOffset, PageWrites& out,
                               std::vector<PAGENO>& path) {
  OwnedPage PagePtr = FetchPage(PageNo);
  if (PagePtr->PgTypeID == LEAF) return InsertKeyInLeaf(std::move(PagePtr), Key, TextOffset, out);
  if (PagePtr->PgTypeID != NONLEAF) {
    printf("Prop-Insertion: Illegal PageType:%c", PagePtr->PgTypeID);
    printf("in page# %" PRId64 " - aborting\n", PagePtr->PgNum);
    die(-2);
  }
  PAGENO ChildPage = FindPageNumOfChild(PagePtr.get(), PagePtr->KeyListPtr.get(), Key, PagePtr->NumKeys);
  path.push_back(PageNo);
  checkDescent(path, ChildPage);
  OwnedUpKey NewKey = PropagatedInsertion(ChildPage, Key, TextOffset, out, path);
  path.pop_back();
  return InsertKeyInNonLeaf(std::move(PagePtr), std::move(NewKey), out);
}
