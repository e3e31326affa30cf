#include <cstdio>

#include "isLetter.h"
#include "ops.h"

// 1: the next word is in `word`; 22: a TAG byte between words (word empty);
// -1: end of the stream. A run of more than WORD_SIZE - 1 letters is cut to
// its first WORD_SIZE - 1; the rest of the run is passed over. The stream
// is left just after the run, so the byte that ended it is read next.
int getword(Stream* fp, char* word) {
  if (!fp) {
    say("cannot open %s\n", "textfile in getword");
    return -2;
  }
  int c;
  while ((c = fp->getc()) >= 0 && !isLetter(c)) {
    if (c == TAG) {
      word[0] = '\0';
      return TAG;
    }
  }
  if (c < 0) return -1;
  int n = 0;
  do {
    if (n < WORD_SIZE - 1) word[n++] = static_cast<char>(c);
  } while ((c = fp->getc()) >= 0 && isLetter(c));
  if (c >= 0) fp->ungetc();
  word[n] = '\0';
  return 1;
}
