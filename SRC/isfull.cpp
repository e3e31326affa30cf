#include "ops.h"

// 1 when `count` is the capacity of a class: a record holding it is full.
int isfull(NUMPTRS count) {
  for (int i = 0; i < NUM_SIZE_CLASSES && count >= LISTSIZE[i]; i++)
    if (count == LISTSIZE[i]) return 1;
  return 0;
}
