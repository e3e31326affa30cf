#include <cstdio>
#include <string>

#include "ops.h"

// The whole file: the two numbers may follow any amount of white space. A
// read error ends the text where it happened, as the end of the file would.
bool readParms(std::string* text) {
  FILE* f = fopen("parms", "r");
  if (!f) return false;
  text->clear();
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text->append(buf, n);
  fclose(f);
  return true;
}
