#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "compaction.h"
#include "derivedFiles.h"
#include "exactindex/exactIndex.h"
#include "ops.h"

namespace {

// EXACTFILE is written through a mapping that its build has closed.
bool toDisk(const char* name) {
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fdatasync(fd) == 0;
  const int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

const char* exactName = nullptr;  // the EXACTFILE the last build made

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
  // The exact-word index of the same documents, as the rebuild cuts them.
  exactName = derivedName(DERIVED_FILES[2], n);
  if (!buildExactIndex(exactName, error)) {
    *error = std::string("cannot make ") + exactName + ": " + *error;
    return false;
  }
  return true;
}

bool syncDerivedFiles() {
  return fppost->sync() && fpbtree->sync() && (!exactName || toDisk(exactName));
}
