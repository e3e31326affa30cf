#include <cinttypes>
#include <cstdio>

#include "PageView.h"
#include "ops.h"

// The posting record of `key` in the subtree under page PageNo, or
// NOT_FOUND. Each page is read from the file and looked at as it stands; no
// page record is built. A non-leaf page without keys is passed through its
// only child, its right-most one, as insertion does.
POSTINGSPTR treesearch(PAGENO PageNo, const char* key) {
  std::vector<PAGENO> path;
  path.reserve(16);  // deeper than any real tree: no allocation on the way down
  std::unique_ptr<unsigned char[]> spare;
  PageView page;
  FetchPageImage(PageNo, &spare, &page);
  const double weight = str2dbl(key);
  while (page.PgTypeID == NONLEAF) {
    PAGENO child = FindChildInView(page, weight);
    path.push_back(page.PgNum);
    checkDescent(path, child);
    FetchPageImage(child, &spare, &page);
  }
  POSTINGSPTR result = NOT_FOUND;
  if (page.PgTypeID == LEAF) {
    result = searchLeaf(page, key);
  } else {
    printf("treesearch: Illegal PageType:%c in page# %" PRId64 "\n", page.PgTypeID, page.PgNum);
  }
  return result;
}
