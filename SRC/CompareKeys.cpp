#include "ops.h"

// 0: equal weights, 1: Key orders before Word, 2: after.
int CompareKeys(const char* Key, const char* Word) {
  double difference = strdist(Key, Word);
  if (difference == 0) return 0;
  return difference < 0 ? 1 : 2;
}
