#include <sys/stat.h>

#include "nameRecorder.h"
#include "ops.h"

// The three files are open, and an open file keeps its inode, so their
// streams answer without the kernel; NAMESFILE may not exist yet before the
// first insertion, and the names kept beside them (nameRecorder.h) look it up then.
bool isDatabaseFile(const struct stat& st) {
  for (const Stream* s : {fptext.get(), fpbtree.get(), fppost.get()})
    if (s && s->isFile(st)) return true;
  NameRecorder* names = nameRecorder();
  return names && names->isNamesFile(st);
}
