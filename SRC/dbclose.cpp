#include "ops.h"

void dbclose() {
  fppost.reset();
  fpbtree.reset();
  fptext.reset();
  unlockDirectory();
}
