#include "nameRecorder.h"
#include "ops.h"

// Releases the three streams and the name recorder before the directory lock, so the lock outlasts
// their use.
void dbclose() {
  fppost.reset();
  fpbtree.reset();
  fptext.reset();
  if (NameRecorder* names = nameRecorder()) names->reset();
  unlockDirectory();
}
