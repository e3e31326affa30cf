// Little-endian encoding and decoding of the on-disk fixed-width fields
// (integers, and the doubles of IEEE 754 binary64 by their bits): the only
// place that turns them into bytes and back. Each field is one unaligned
// load or store, byte-swapped on a big-endian machine.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

template <class U>
inline U loadLittle(const unsigned char* p) {
  U v;
  memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v) >> (64 - 8 * sizeof v);
  return v;
}

template <class U>
inline void storeLittle(unsigned char* p, U v) {
  if constexpr (std::endian::native == std::endian::big) v = static_cast<U>(__builtin_bswap64(v) >> (64 - 8 * sizeof v));
  memcpy(p, &v, sizeof v);
}

inline int64_t getI64(const unsigned char* p) { return static_cast<int64_t>(loadLittle<uint64_t>(p)); }
inline int32_t getI32(const unsigned char* p) { return static_cast<int32_t>(loadLittle<uint32_t>(p)); }
inline void putI64(unsigned char* p, int64_t value) { storeLittle(p, static_cast<uint64_t>(value)); }
inline void putI32(unsigned char* p, int32_t value) { storeLittle(p, static_cast<uint32_t>(value)); }
// A double's 8 bytes are its bits as an unsigned 64-bit field: every value,
// NaNs and the sign of zero included, comes back as it was.
inline double getF64(const unsigned char* p) { return std::bit_cast<double>(loadLittle<uint64_t>(p)); }
inline void putF64(unsigned char* p, double value) { storeLittle(p, std::bit_cast<uint64_t>(value)); }
