#include <cmath>
#include <cstdint>
#include <cstring>

#include "ops.h"

// The weight of a key: character k (from 1, as a signed byte) divided by
// 128^(k-1), summed first character first, one rounding per operation.
// Stored trees are ordered by exactly this sum; do not reorder or fuse it.
//
// How the sum is taken here, with the same result bit for bit:
// - Up to the 7th character every partial sum is a multiple of 128^-6 below
//   2^8 in size, at most 50 significant bits: no addition rounds. The 8th
//   character's addition is the first and only rounding so far. So the
//   weight of the first 8 characters is S * 2^-49 rounded once, where S is
//   the exact integer sum of character k times 128^(8-k), |S| < 2^57; the
//   conversion of S to double is that rounding (to nearest, ties to even),
//   and the scaling by 2^-49 is exact.
// - From the 9th character on a term is at most 128 * 128^-8 = 2^-49 in
//   size, less than half the spacing of doubles next to any value of
//   magnitude 64 or more (at least 2^-48), so it leaves such a sum
//   unchanged. Keys of letters weigh 97 or more, so their sum ends there;
//   other sums go on term by term as above.
namespace {

// The sum over the characters of [p, end) up to the first NUL.
double weightOf(const char* p, const char* end) {
  int64_t sum = 0;
  for (int shift = 49; shift >= 0 && p < end && *p; shift -= 7, p++)
    sum += static_cast<int64_t>(static_cast<signed char>(*p)) * (int64_t{1} << shift);
  double value = static_cast<double>(sum) * 0x1p-49;
  if (p == end || !*p || std::fabs(value) >= 64.0) return value;
  double denominator = 0x1p56;  // 128^8
  for (; p < end && *p; p++) {
    double c = static_cast<double>(static_cast<signed char>(*p));
    value = (c / denominator) + value;
    denominator = 128.0 * denominator;
  }
  return value;
}

}  // namespace

double str2dbl(const char* str) { return weightOf(str, str + strlen(str)); }

double keyWeight(const unsigned char* key, KEYLEN len) {
  const char* p = reinterpret_cast<const char*>(key);
  return weightOf(p, p + len);
}

double strdist(const char* str1, const char* str2) {
  double w1 = str2dbl(str1);
  return w1 - str2dbl(str2);
}
