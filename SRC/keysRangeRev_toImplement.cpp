/*
 * Prints one fixed line; both keys are ignored and no page is read.
 */
#include <cstdio>

#include "ops.h"

void keysRangeRev_toImplement(char*, char*) { puts("!!!! Please Implement keysRangeRev !!!!"); }
