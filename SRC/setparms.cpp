#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ops.h"

namespace {

enum ParmsError { kOk, kNoPageSize, kPageSizeRange, kNoGrowth, kGrowthSmall, kGrowthLarge, kGrowthNotNumber };

const char* const kMessages[] = {
    "",
    "parms: the first number, the page size, is missing or not a whole number",
    "parms: the page size must be a whole number from 1 to 2147483647",
    "parms: the second number, the growth factor, is missing",
    "parms: the growth factor must be a number of at least 1.5",
    "parms: the growth factor is too large: a record of its second size class would not fit in a 64-bit file offset",
    "parms: the second number, the growth factor, is not a number",
};

// The most offsets a record of the second size class may hold: the record,
// 8 bytes of count and 8 per offset, must still end at a 64-bit file offset
// when it follows the header and a record of the first class.
constexpr int64_t kMaxSecondClass = (INT64_MAX - POSTINGS_HEADER_BYTES - 16) / 8 - 1;

int64_t capacity(double gf, int i) {
  double c = std::ceil(std::pow(gf, static_cast<double>(i)));
  return c >= 9223372036854775808.0 ? INT64_MAX : static_cast<int64_t>(c);
}

}  // namespace

// Reads "%d %lf" from text: an optional sign and digits, then, after any
// white space, a floating-point number; anything after that is ignored.
int setparmsFrom(const char* text, int32_t* pagesize, double* gf) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
  const char* digits = p + (*p == '+' || *p == '-');
  if (*digits < '0' || *digits > '9') return kNoPageSize;
  errno = 0;
  char* end;
  long long ps = strtoll(p, &end, 10);
  if (errno == ERANGE || ps < 1 || ps > INT32_MAX) return kPageSizeRange;
  p = end;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
  double g = strtod(p, &end);
  if (end == p) return *p ? kGrowthNotNumber : kNoGrowth;
  if (!(g >= 1.5)) return kGrowthSmall;  // also refuses NaN
  if (!(g < 9223372036854775808.0) || capacity(g, 1) > kMaxSecondClass) return kGrowthLarge;
  *pagesize = static_cast<int32_t>(ps);
  *gf = g;
  return kOk;
}

void setparms() {
  std::string text;
  if (!readParms(&text)) {
    puts("file parms not found");
    die(-1);
  }
  int32_t ps = 0;
  double gf = 0;
  if (int err = setparmsFrom(text.c_str(), &ps, &gf)) {
    puts(kMessages[err]);
    die(-1);
  }
  PAGESIZE = ps;
  MAXTEXTPTRS = 1;
  GF = gf;
  for (int i = 0; i < NUM_SIZE_CLASSES; i++) LISTSIZE[i] = capacity(gf, i);
}
