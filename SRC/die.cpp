#include <cstdio>
#include <cstdlib>

#include "die.h"

namespace {
void (*dieHook)(int) = nullptr;
}

void setDieHook(void (*hook)(int)) { dieHook = hook; }

void die(int status) {
  fflush(stdout);
  if (dieHook) dieHook(status);
  exit(status);
}

void cannotAlloc(const char* what) {
  printf("cannot alloc. %s\n", what);
  die(-1);
}
