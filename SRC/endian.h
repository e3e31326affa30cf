// Little-endian encoding and decoding of the on-disk integer fields.
#pragma once

#include <cstdint>
#include <cstring>

inline int64_t getI64(const unsigned char* p) {
  uint64_t v = 0;
  // Starts at the highest address, so p[0] is shifted in last and ends up lowest: bytes 01 02 and
  // then zeros give 0x0201.
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return static_cast<int64_t>(v);
}

inline int32_t getI32(const unsigned char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = (v << 8) | p[i];
  return static_cast<int32_t>(v);
}

inline void putI64(unsigned char* p, int64_t value) {
  // Unsigned, so that the right shifts bring in zeros; -1 goes out as eight bytes of 0xFF.
  uint64_t v = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; i++, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

inline void putI32(unsigned char* p, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; i++, v >>= 8) p[i] = static_cast<unsigned char>(v);
}
