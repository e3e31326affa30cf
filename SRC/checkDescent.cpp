#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "ops.h"

void checkDescent(std::vector<PAGENO>& path, PAGENO child) {
  if (path.size() >= MAX_TREE_DEPTH || std::find(path.begin(), path.end(), child) != path.end()) {
    say("FetchPage: corrupted Page %" PRId64 "\n", child);
    die(-1);
  }
}
