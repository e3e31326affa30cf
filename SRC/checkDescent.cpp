#include <cinttypes>
#include <cstdio>

#include "descent.h"
#include "ops.h"

// The interactive descents end on a step that goes too deep or back up the
// path; a child out of range is FetchPage's to report, as it reads it.
void checkDescent(std::vector<PAGENO>& path, PAGENO child) {
  if (descentFault(path, child) != DescentFault::None) {
    say("FetchPage: corrupted Page %" PRId64 "\n", child);
    die(-1);
  }
}
