#include <cinttypes>
#include <cstdio>

#include "ops.h"

// Prints the bytes of the document at `start`, up to the next TAG or the
// end of the file, and nothing else.
void pr_msg(TEXTPTR start, Stream* fp) {
  fp->seek(start);
  if (fp->getc() != TAG) {
    printf("pr_msg: WARNING -");
    printf("document does not start with TAG at %" PRId64 "\n", start);
  }
  for (int c; (c = fp->getc()) >= 0 && c != TAG;) putchar(c);
}
