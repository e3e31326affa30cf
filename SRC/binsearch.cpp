/*
 * Finds a word's index by halving an array that must ascend in strcmp order.
 */
#include <cstring>

#include "ops.h"

int binsearch(const char* word, const char* const* array, int n) {
  // With n 0, high is -1 and nothing is compared.
  int low = 0, high = n - 1;
  while (low <= high) {
    int mid = (low + high) / 2;
    int res = strcmp(word, array[mid]);  // compares bytes as unsigned values
    if (res < 0)
      high = mid - 1;
    else if (res > 0)
      low = mid + 1;
    else
      return mid;
  }
  return NOT_FOUND;
}
