#include <array>
#include <cstring>

#include "comwords.h"
#include "ops.h"

namespace {

// For each first byte, the lengths (bit n for n bytes) of the common words
// that begin with it: a word outside them is not searched for.
constexpr std::array<uint32_t, 256> lengthsByFirst() {
  std::array<uint32_t, 256> t{};
  for (const char* w : comwords) {
    size_t n = 0;
    while (w[n]) n++;
    t[static_cast<unsigned char>(w[0])] |= uint32_t{1} << n;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kLengths = lengthsByFirst();

}  // namespace

int iscommon(const char* word) {
  size_t n = strlen(word);
  if (n >= 32 || !(kLengths[static_cast<unsigned char>(word[0])] & (uint32_t{1} << n))) return 0;
  return binsearch(word, comwords, NUM_COMMON_WORDS) != NOT_FOUND;
}
