#include "cli.h"

// WORDINDEX_VERSION comes from the project's version in CMakeLists.txt.
const char* wordindexVersion() { return WORDINDEX_VERSION; }
