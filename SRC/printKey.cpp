/*
 * Prints one stored key per line, in the Visitor form that scanTree takes.
 */
#include <cstdio>

#include "ops.h"

int printKey(KeyRecord* p) {
  printf("%s\n", p->StoredKey);
  return 0;
}
