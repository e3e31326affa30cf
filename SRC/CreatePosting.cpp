#include <vector>

#include "littleEndian.h"
#include "ops.h"

namespace {
int64_t created = 0;
}

int64_t listsCreated() { return created; }

// A new list of the one offset, in a record of class 0.
void CreatePosting(TEXTPTR TextOffset, POSTINGSPTR* pPostOffset) {
  created++;
  *pPostOffset = getrec(1);
  std::vector<unsigned char> rec(8 * (1 + static_cast<size_t>(MAXTEXTPTRS)), 0);
  putI64(rec.data(), 1);
  putI64(rec.data() + 8, TextOffset);
  fppost->writeAt(*pPostOffset, rec.data(), rec.size());
}
