#include <cstdio>

#include "ops.h"

// Prints one fixed line; the key is not read and the index stays unchanged.
void deleteKey(char*) { puts("**** Ignore me, please!!!! "); }
