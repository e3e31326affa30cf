#include "ops.h"

// The weight of a key: character k (from 1, as a signed byte) divided by
// 128^(k-1), summed first character first, one rounding per operation.
// Stored trees are ordered by exactly this sum; do not reorder or fuse it.
double str2dbl(const char* str) {
  double value = 0.0;
  double denominator = 1.0;
  for (const char* p = str; *p; p++) {
    double c = static_cast<double>(static_cast<signed char>(*p));
    value = (c / denominator) + value;
    denominator = 128.0 * denominator;
  }
  return value;
}

double strdist(const char* str1, const char* str2) {
  double w1 = str2dbl(str1);
  return w1 - str2dbl(str2);
}
