#include <cinttypes>
#include <cstdio>

#include "ops.h"

// The posting record of `key` in the subtree under page PageNo, or
// NOT_FOUND. A non-leaf page without keys is passed through its only child,
// its right-most one, as insertion does.
POSTINGSPTR treesearch(PAGENO PageNo, const char* key) {
  std::vector<PAGENO> path;
  path.reserve(16);  // deeper than any real tree: no allocation on the way down
  OwnedPage page = FetchPage(PageNo);
  while (page->PgTypeID == NONLEAF) {
    PAGENO child = FindPageNumOfChild(page.get(), page->KeyListPtr.get(), key, page->NumKeys);
    path.push_back(page->PgNum);
    checkDescent(path, child);
    OwnedPage next = FetchPage(child);
    FreePage(std::move(page));
    page = std::move(next);
  }
  POSTINGSPTR result = NOT_FOUND;
  if (page->PgTypeID == LEAF)
    result = searchLeaf(page.get(), key);
  else
    printf("treesearch: Illegal PageType:%c in page# %" PRId64 "\n", page->PgTypeID, page->PgNum);
  FreePage(std::move(page));
  return result;
}
