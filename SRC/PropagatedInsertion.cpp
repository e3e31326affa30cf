#include <cinttypes>
#include <cstdio>

#include "PageView.h"
#include "allocate.h"
#include "ops.h"

// Inserts below page PageNo, holding the page as read while the levels
// below run; returns what the page's own split sends up, or null.
OwnedUpKey PropagatedInsertion(PAGENO PageNo, const char* Key, TEXTPTR TextOffset, PageWrites& out,
                               std::vector<PAGENO>& path) {
  auto image = allocateArray<unsigned char>("PagePtr", static_cast<size_t>(PAGESIZE));
  PageView page;
  FetchPageImage(PageNo, image.get(), &page);
  if (page.PgTypeID == LEAF) return InsertKeyInLeaf(page, Key, TextOffset, out);
  if (page.PgTypeID != NONLEAF) {
    printf("Prop-Insertion: Illegal PageType:%c", page.PgTypeID);
    printf("in page# %" PRId64 " - aborting\n", page.PgNum);
    die(-2);
  }
  PAGENO ChildPage = FindChildInView(page, Key);
  path.push_back(PageNo);
  checkDescent(path, ChildPage);
  OwnedUpKey NewKey = PropagatedInsertion(ChildPage, Key, TextOffset, out, path);
  path.pop_back();
  return InsertKeyInNonLeaf(page, std::move(NewKey), out);
}
