#include <cstdint>

#include "ops.h"

// An optional sign, then decimal digits up to the first other character; no
// digit gives 0. Values beyond the signed 32-bit range are held at its ends.
int32_t pageNumberOf(const char* token) {
  const char* p = token;
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') p++;
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    v = v * 10 + (*p - '0');
    if (v > INT32_MAX) v = int64_t{INT32_MAX} + 1;
  }
  if (negative) v = -v;
  return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}
