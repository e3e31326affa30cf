#include <cinttypes>
#include <cstdio>

#include "ops.h"

// Indexes every document of TEXTFILE, from offset 0 on, into the tree as
// it stands.
void buildIndex() {
  TEXTPTR docStart = 0;
  char word[WORD_SIZE];
  inithash();
  for (;;) {
    fptext->seek(docStart);
    if (fptext->getc() != TAG) {
      say("error in buildIndex - %" PRId64 " is not a TAG\n", fptext->tell() - 1);
      die(-1);
    }
    int r = collectWords(fptext.get());
    TEXTPTR next = fptext->tell() - 1;
    while (hgetnext(word) == 1) InsertTree(word, docStart);
    hfree();
    if (r != TAG) return;
    docStart = next;
  }
}
