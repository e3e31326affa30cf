#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cli.h"

bool parseSeconds(const char* text, double* seconds) {
  // Digits with at most one point: no sign, exponent, hex, inf or nan.
  if (!*text || strspn(text, "0123456789.") != strlen(text) || strchr(text, '.') != strrchr(text, '.') ||
      strcmp(text, ".") == 0)
    return false;
  const double s = strtod(text, nullptr);
  if (!std::isfinite(s) || s > kMostWaitSeconds) return false;
  *seconds = s;
  return true;
}
