#include <cstdio>
#include <cstring>

#include "ops.h"

namespace {
int64_t refused = 0;
bool reportRefused = true;
}  // namespace

int64_t keysRefused() { return refused; }
void reportRefusedKeys(bool each) { reportRefused = each; }

void InsertTree(const char* Key, TEXTPTR TextOffset) {
  int64_t L = static_cast<int64_t>(strlen(Key));
  if (L > longestKey()) {
    refused++;
    if (reportRefused) {
      say("ERROR: key is too long-operation aborted\n");
      say("offending key:\"%s\"\n", Key);
    }
    return;
  }
  PageWrites out;
  static std::vector<PAGENO> path;  // kept from one insertion to the next: no allocation per word
  path.clear();
  path.reserve(16);  // deeper than any real tree: no allocation on the way down
  OwnedUpKey MiddleKey = PropagatedInsertion(1, Key, str2dbl(Key), TextOffset, out, path);
  if (MiddleKey) SplitRoot(1, std::move(MiddleKey), out);
  out.commit();
}
