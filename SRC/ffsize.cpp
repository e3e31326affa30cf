#include "ops.h"

// The stream keeps its file's size as it writes, so no seek is needed and
// the position is untouched.
int64_t ffsize(Stream* fp) { return fp->size(); }
