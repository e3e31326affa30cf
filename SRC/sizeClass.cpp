#include "ops.h"

// The smallest class whose records hold `size` offsets.
int sizeClass(NUMPTRS size) {
  int k = 0;
  while (k < NUM_SIZE_CLASSES - 1 && LISTSIZE[k] < size) k++;
  return k;
}
