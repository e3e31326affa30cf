#include <cstdio>
#include <unistd.h>

#include "exactIndex.h"
#include "ops.h"

// Every document of TEXTFILE, as buildIndex cuts them (at each TAG), into a
// new file: the rebuild's EXACTFILE.
bool buildExactIndex(const char* name, std::string* error) {
  unlink(name);
  ExactWriter writer;
  if (!writer.open(name, 0, error)) return false;
  const int64_t size = fptext->size();
  keepWordOrdinals(true);
  inithash();
  for (TEXTPTR at = 0; at < size;) {
    fptext->seek(at + 1);
    int64_t words = 0;
    const int r = collectWords(fptext.get(), &words);
    const TEXTPTR next = r == TAG ? fptext->tell() - 1 : size;
    const bool added = writer.add(at, next - at - 1, words, error);
    hfree();
    if (!added) return false;
    at = next;
  }
  writer.close();
  return true;
}
