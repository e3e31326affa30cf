#include <cinttypes>
#include <cstdio>

#include "PageView.h"
#include "ops.h"

// Inserts below page PageNo, holding the page as read while the levels
// below run (nothing is written to the tree before commit); returns what
// the page's own split sends up, or null.
OwnedUpKey PropagatedInsertion(PAGENO PageNo, const char* Key, double weight, TEXTPTR TextOffset,
                               PageWrites& out, std::vector<PAGENO>& path) {
  std::unique_ptr<unsigned char[]> spare;
  PageView page;
  FetchPageImage(PageNo, &spare, &page);
  if (page.PgTypeID == LEAF) return InsertKeyInLeaf(page, Key, weight, TextOffset, out);
  if (page.PgTypeID != NONLEAF) {
    say("Prop-Insertion: Illegal PageType:%c", page.PgTypeID);
    say("in page# %" PRId64 " - aborting\n", page.PgNum);
    die(-2);
  }
  PAGENO ChildPage = FindChildInView(page, weight);
  path.push_back(PageNo);
  checkDescent(path, ChildPage);
  OwnedUpKey NewKey = PropagatedInsertion(ChildPage, Key, weight, TextOffset, out, path);
  path.pop_back();
  return InsertKeyInNonLeaf(page, std::move(NewKey), out);
}
