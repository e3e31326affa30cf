/*
 * Answers --help, -h and --version on standard output; any other argument gives false and leaves
 * *status as it was.
 */
#include <cstdio>
#include <cstring>

#include "cli.h"

bool standardOption(const char* arg, const char* tool, const char* usage, int* status) {
  if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
    fputs(usage, stdout);
  } else if (strcmp(arg, "--version") == 0) {
    printf("%s %s\n", tool, wordindexVersion());
  } else {
    return false;
  }
  *status = 0;
  return true;
}
