/*
 * Copies a string and its NUL into an array the caller owns.
 */
#include <cstring>

#include "ops.h"

std::unique_ptr<char[]> strsave(const char* s) {
  size_t n = strlen(s) + 1;
  auto copy = std::make_unique_for_overwrite<char[]>(n);
  memcpy(copy.get(), s, n);
  return copy;
}
