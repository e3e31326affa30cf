// A hash of a word's bytes, for the per-document word set and the
// scanner's table of common words.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace wordHashDetail {

inline uint64_t mix(uint64_t h, uint64_t v) {
  h = (h ^ v) * 0xff51afd7ed558ccdull;
  return h ^ (h >> 32);
}

inline uint64_t load8(const char* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// The hash of the n bytes at p, each OR-ed with `lower` (0 or 0x20); with
// `padded`, 8 bytes may be read from every 8-byte step of p on, so the last
// bytes are taken with one load.
template <bool padded>
inline uint64_t hash(const char* p, size_t n, uint64_t lower) {
  const uint64_t spread = lower * 0x0101010101010101ull;
  uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
  for (; n >= 8; p += 8, n -= 8) h = mix(h, load8(p) | spread);
  if (n > 0) {
    uint64_t v = 0;
    if constexpr (padded) {
      v = load8(p);
    } else {
      unsigned char b[8] = {};
      memcpy(b, p, n);
      v = load8(reinterpret_cast<const char*>(b));
    }
    const uint64_t keep = (uint64_t{1} << (8 * n)) - 1;
    h = mix(h, (v | spread) & keep);
  }
  return (h ^ (h >> 29)) * 0xc4ceb9fe1a85ec53ull;
}

}  // namespace wordHashDetail

inline uint64_t wordHash(const char* p, size_t n) { return wordHashDetail::hash<false>(p, n, 0); }
