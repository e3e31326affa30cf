#include <cmath>

#include "ops.h"
#include "query.h"

// Keys weigh their first seven letters exactly, the eighth by its group
// (a-d, e-k, l-t, u-z) and nothing after it. So:
// - a prefix of 8 or more letters: every word that begins with it has the
//   same first eight letters, hence the prefix's own weight; the run is the
//   one key equal to the prefix.
// - a shorter prefix p: the words beginning with p weigh at least p (what
//   follows adds to the weight) and less than p with its last letter raised
//   by one (the letters after the prefix add less than one unit of its last
//   letter: at most 122/127 of it), and every key between begins with p.
void prefixRange(const std::string& prefix, double* low, double* high) {
  *low = str2dbl(prefix.c_str());
  if (prefix.size() >= 8) {
    *high = std::nextafter(*low, 1e300);
    return;
  }
  std::string next = prefix;
  next.back() = static_cast<char>(next.back() + 1);
  *high = str2dbl(next.c_str());
}
