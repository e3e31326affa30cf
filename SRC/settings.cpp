// The process-wide settings and database streams.
#include "ops.h"

int32_t PAGESIZE = 0;
double GF = 0;
int32_t MAXTEXTPTRS = 1;
int64_t LISTSIZE[NUM_SIZE_CLASSES] = {};

std::unique_ptr<Stream> fppost;
std::unique_ptr<Stream> fpbtree;
std::unique_ptr<Stream> fptext;
