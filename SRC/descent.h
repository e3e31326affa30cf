// The guards of a walk down the tree from page 1, in one place: every
// descent (the lookup, the insertion, the listings, the search's reader and
// the checker) judges a step and the page it reaches here, and only says in
// its own words what went wrong (the interactive operations print their
// messages and end; the readers above SRC/ get the fault back).
#pragma once

#include <algorithm>
#include <vector>

#include "PageView.h"
#include "def.h"

// True when pg names a page of a tree of `pages` pages.
inline bool pageInRange(PAGENO pg, PAGENO pages) { return pg >= 1 && pg <= pages; }

// True when a page `depth` levels below page 1 (page 1 is at depth 0) is
// deeper than any tree may reach: the levels of a tree are at most
// MAX_TREE_DEPTH, at depths 0 to MAX_TREE_DEPTH - 1.
inline bool tooDeep(size_t depth) { return depth >= static_cast<size_t>(MAX_TREE_DEPTH); }

// What is wrong with the step from the last page of `path` (the pages from
// page 1 down to the parent, in order) to `child`, judged in this order:
// the child would lie too deep, or it lies on the path already (a cycle).
// Whether it is a page of the tree is for the reader of the page to say
// (pageInRange), as it reads it.
enum class DescentFault { None, TooDeep, Cycle };

inline DescentFault descentFault(const std::vector<PAGENO>& path, PAGENO child) {
  if (tooDeep(path.size())) return DescentFault::TooDeep;
  if (std::find(path.begin(), path.end(), child) != path.end()) return DescentFault::Cycle;
  return DescentFault::None;
}

// What a reader that must not end the process finds in the image of page
// pg reached on a descent: whether its type byte is a leaf's or a non-leaf's,
// whether it parses (it carries its own number and its entries fit the
// image; why not in `problem`), and the first empty key (from 1; 0 when
// none). The view is parsed even when the type is unknown.
struct TreePageCheck {
  bool legalType = false;
  bool parsed = false;
  PageProblem problem;
  NUMKEYS emptyKey = 0;
};

inline TreePageCheck checkTreePage(const unsigned char* image, PAGENO pg, PageView* view) {
  TreePageCheck c;
  c.legalType = image[PAGE_TYPE_AT] == LEAF || image[PAGE_TYPE_AT] == NONLEAF;
  c.parsed = view->parse(image, pg, &c.problem);
  if (c.parsed)
    for (NUMKEYS i = 0; i < view->NumKeys && c.emptyKey == 0; i++)
      if (view->entry(i).KeyLen < 1) c.emptyKey = i + 1;
  return c;
}

// The guard of a walk along the leaf chain of a tree of `pages` pages: a
// next leaf that was walked already closes a cycle.
class LeafChainGuard {
 public:
  explicit LeafChainGuard(PAGENO pages) : walked_(static_cast<size_t>(pages) + 1) {}
  // REQUIRES: pageInRange(pg, pages).
  void walked(PAGENO pg) { walked_[static_cast<size_t>(pg)] = true; }
  bool returns(PAGENO next) const {
    return next > 0 && static_cast<size_t>(next) < walked_.size() && walked_[static_cast<size_t>(next)];
  }

 private:
  std::vector<bool> walked_;
};
