/*
 * Counts whole pages by file size: 2,500 bytes at PAGESIZE 1,024 give 2.
 */
#include "ops.h"

PAGENO FindNumPagesInTree() { return ffsize(fpbtree.get()) / PAGESIZE; }
