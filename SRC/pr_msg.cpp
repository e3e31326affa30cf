#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "ops.h"

// Prints the bytes of the document at `start`, up to the next TAG or the
// end of the file, and nothing else. The bytes go out a buffer's worth at
// a time, straight from the stream's buffer, up to the TAG that ends them.
void pr_msg(TEXTPTR start, Stream* fp) {
  fp->seek(start);
  if (fp->getc() != TAG) {
    printf("pr_msg: WARNING -");
    printf("document does not start with TAG at %" PRId64 "\n", start);
  }
  for (;;) {
    const unsigned char* p;
    const size_t n = fp->buffered(&p);
    if (n == 0) return;
    const void* tag = memchr(p, TAG, n);
    const size_t take = tag ? static_cast<size_t>(static_cast<const unsigned char*>(tag) - p) : n;
    fwrite(p, 1, take, stdout);
    fp->advance(take);
    if (tag) return;
  }
}
