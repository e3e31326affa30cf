#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "ops.h"
#include "platform/stopSignals.h"

namespace {

// Standard input, read in blocks. Standard output is flushed only when the
// shell is about to wait for more input, so a prompt always shows first.
unsigned char inbuf[4096];
size_t inlen = 0, inpos = 0;

int nextChar() {
  if (inpos == inlen) {
    fflush(stdout);
    const bool was = stopAtOnce(true);  // waiting for input: a stop signal ends the process at once
    ssize_t n;
    do n = read(0, inbuf, sizeof inbuf);
    while (n < 0 && errno == EINTR);
    stopAtOnce(was);
    if (n <= 0) return -1;
    inlen = static_cast<size_t>(n);
    inpos = 0;
  }
  return inbuf[inpos++];
}

bool isBlank(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// Skips white space and reads the following run of other characters into
// buf (WORD_SIZE bytes). A run of WORD_SIZE or more characters is read to
// its end and dropped: the result is then -1 and buf is empty.
int readToken(char* buf) {
  int c;
  while ((c = nextChar()) >= 0 && isBlank(c)) {
  }
  if (c < 0) return 0;
  int n = 0;
  bool tooLong = false;
  for (; c >= 0 && !isBlank(c); c = nextChar()) {
    if (n < WORD_SIZE - 1)
      buf[n++] = static_cast<char>(c);
    else
      tooLong = true;
  }
  buf[tooLong ? 0 : n] = '\0';
  return tooLong ? -1 : 1;
}
