// wordindex: an interactive indexer of text files. See README.md.
#include <cstdio>

#include "ops.h"
#include "stopSignals.h"

int main() {
  openStandardDescriptors();
  catchStopSignals();
  static char outbuf[64 * 1024];
  setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
  setparms();
  dbopen();
  commandLoop();
  dbclose();
  if (int sig = stopSignal()) endWithSignal(sig);
  return 0;
}
