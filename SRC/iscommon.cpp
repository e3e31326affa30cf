#include "comwords.h"
#include "ops.h"

int iscommon(const char* word) { return binsearch(word, comwords, NUM_COMMON_WORDS) != NOT_FOUND; }
