#include <cstdio>
#include <cstdlib>

#include "ops.h"

void die(int status) {
  fflush(stdout);
  exit(status);
}

void cannotAlloc(const char* what) {
  printf("cannot alloc. %s\n", what);
  die(-1);
}
