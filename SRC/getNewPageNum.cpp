#include "ops.h"

// Not reserved: the same number comes back until a page with it is written.
PAGENO getNewPageNum() { return FindNumPagesInTree() + 1; }
