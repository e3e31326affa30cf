/*
 * Writes page 1 as a leaf that has no next leaf.
 */
#include "allocate.h"
#include "ops.h"

void CreateRoot() {
  OwnedPage root = allocate<PageHdr>("PagePtr");
  root->PgTypeID = LEAF;
  root->PgNum = 1;
  root->PgNumOfNxtLfPg = NO_NEXT_LEAF;
  FlushPage(std::move(root));
}
