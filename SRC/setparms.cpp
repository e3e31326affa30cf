#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Stream.h"
#include "ops.h"

namespace {

enum ParmsError {
  kOk,
  kNoPageSize,
  kPageSizeRange,
  kNoGrowth,
  kGrowthSmall,
  kGrowthLarge,
  kGrowthNotNumber,
  kPageSizeNotWhole
};

const char* const kMessages[] = {
    "",
    "parms: the first number, the page size, is missing or not a whole number",
    "parms: the page size must be a whole number from 1 to 2147483647",
    "parms: the second number, the growth factor, is missing",
    "parms: the growth factor must be a number of at least 1.5",
    "parms: the growth factor is too large: a record of its second size class would be larger than 256 GiB",
    "parms: the second number, the growth factor, is not a number",
    "parms: the first number, the page size, is not a whole number",
};

// The most offsets a record of the second size class may hold: the record,
// 8 bytes of count and 8 per offset, is made (as zeros) when a key gets its
// second document, so a larger one would fill any real disk for one word.
// The bound is the part of a file the program maps.
constexpr int64_t kMaxSecondClass = static_cast<int64_t>(Stream::kMapBytes / 8) - 1;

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
  // "1024.5 2" or "1024x 2": the page size is not a whole number (not a
  // page size of 1024 followed by a growth factor ".5" or "x").
  if (*p != '\0' && *p != ' ' && (*p < '\t' || *p > '\r')) return kPageSizeNotWhole;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
  double g = strtod(p, &end);
  if (end == p) return *p ? kGrowthNotNumber : kNoGrowth;
  if (!(g >= 1.5)) return kGrowthSmall;  // also refuses NaN
  if (!(g < 9223372036854775808.0) || capacity(g, 1) > kMaxSecondClass) return kGrowthLarge;
  *pagesize = static_cast<int32_t>(ps);
  *gf = g;
  return kOk;
}

const char* parmsMessage(int err) {
  return err > 0 && err < static_cast<int>(sizeof kMessages / sizeof kMessages[0]) ? kMessages[err] : "";
}

void setparms() {
  std::string text, why;
  if (!readParms(&text, &why)) {
    // A FIFO, a device or a directory in its place is no parms file either:
    // the same line, and (but for a missing file) the reason on standard error.
    puts("file parms not found");
    if (errno != ENOENT) {
      fflush(stdout);
      fprintf(stderr, "wordindex: %s\n", why.c_str());
    }
    die(-1);
  }
  int32_t ps = 0;
  double gf = 0;
  if (int err = setparmsFrom(text.c_str(), &ps, &gf)) {
    puts(parmsMessage(err));
    die(-1);
  }
  useParms(ps, gf);
}

void useParms(int32_t ps, double gf) {
  PAGESIZE = ps;
  MAXTEXTPTRS = 1;
  GF = gf;
  for (int i = 0; i < NUM_SIZE_CLASSES; i++) LISTSIZE[i] = capacity(gf, i);
}
