#include <cstdio>
#include <cstdlib>

#include "ops.h"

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

void damagedFilesHint() {
  fflush(stdout);
  fputs("The database files are damaged: wordindex-check tells what is wrong, and wordindex-rebuild makes the "
        "index anew from TEXTFILE.\n",
        stderr);
}
