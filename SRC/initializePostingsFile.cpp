#include <cstdio>
#include <cstring>

#include "ops.h"

// Every free-list head EmptyList (-1): 800 bytes of 0xFF.
void initializePostingsFile(FILE* say) {
  if (say) fputs("Initializing Postings File...\n", say);
  unsigned char heads[POSTINGS_HEADER_BYTES];
  memset(heads, 0xFF, sizeof heads);
  fppost->writeAt(0, heads, sizeof heads);
}
