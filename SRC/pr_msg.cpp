#include <cinttypes>
#include <cstdio>

#include "ops.h"

// Prints the bytes of the document at `start`, up to the next TAG or the
// end of the file, and nothing else. The bytes go out in blocks rather than
// one call per byte.
void pr_msg(TEXTPTR start, Stream* fp) {
  fp->seek(start);
  if (fp->getc() != TAG) {
    printf("pr_msg: WARNING -");
    printf("document does not start with TAG at %" PRId64 "\n", start);
  }
  char block[4096];
  size_t n = 0;
  for (int c; (c = fp->getc()) >= 0 && c != TAG;) {
    block[n++] = static_cast<char>(c);
    if (n == sizeof block) {
      fwrite(block, 1, n, stdout);
      n = 0;
    }
  }
  fwrite(block, 1, n, stdout);
}
