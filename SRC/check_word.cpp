/*
 * Rejects and reports a word at its first byte that fails isLetter.
 */
#include <cstdio>

#include "isLetter.h"
#include "ops.h"

int check_word(const char* word) {
  for (const char* p = word; *p; p++) {
    if (!isLetter(static_cast<unsigned char>(*p))) {
      say("illegal word:|%s|\n", word);
      return 0;
    }
  }
  // An empty word also gets here.
  return 1;
}
