// A hash of a word's bytes, for the per-document word set and the
// scanner's table of common words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint64_t wordHash(const char* p, size_t n) {
  uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t v;
    memcpy(&v, p, 8);
    h = (h ^ v) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  if (n > 0) {
    uint64_t v = 0;
    memcpy(&v, p, n);
    h = (h ^ v) * 0xff51afd7ed558ccdull;
  }
  h ^= h >> 29;
  return h * 0xc4ceb9fe1a85ec53ull;
}
