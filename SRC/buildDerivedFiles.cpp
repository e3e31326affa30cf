#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "compaction.h"
#include "derivedFiles.h"
#include "ops.h"

namespace {

bool toDisk(Stream* s) {
  s->flush();
  return fdatasync(s->fd()) == 0;
}

}  // namespace

bool buildDerivedFiles(DerivedNames n, std::string* error) {
  // The index: POSTINGSFILE with every free list empty, a B-tree of one
  // empty root, then every document of TEXTFILE inserted.
  const char* postings = derivedName(DERIVED_FILES[0], n);
  const char* btree = derivedName(DERIVED_FILES[1], n);
  fppost = createFileLike(postings, "POSTINGSFILE");
  if (!fppost) {
    *error = std::string("cannot make ") + postings + ": " + strerror(errno);
    return false;
  }
  fpbtree = createFileLike(btree, "B-TREE_FILE");
  if (!fpbtree) {
    *error = std::string("cannot make ") + btree + ": " + strerror(errno);
    return false;
  }
  unsigned char heads[POSTINGS_HEADER_BYTES];
  memset(heads, 0xFF, sizeof heads);
  fppost->writeAt(0, heads, sizeof heads);
  CreateRoot();
  if (fptext->size() > 0) buildIndex();
  return true;
}

bool syncDerivedFiles() { return toDisk(fppost.get()) && toDisk(fpbtree.get()); }
