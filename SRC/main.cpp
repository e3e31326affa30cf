// wordindex: an interactive indexer of text files. See README.md.
#include <cstdio>

#include "ops.h"

int main() {
  static char outbuf[64 * 1024];
  setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
  setparms();
  dbopen();
  commandLoop();
  dbclose();
  return 0;
}
