#include "catalogue/catalogue.h"
#include "ops.h"

void dbclose() {
  fppost.reset();
  fpbtree.reset();
  fptext.reset();
  catalogueWriter().reset();
  unlockDirectory();
}
