/*
 * Continues a CRC-32C over a buffer, either byte by byte through a table built at compile time or
 * with the SSE4.2 instruction, as a test of the processor at startup decides. The public functions
 * invert the checksum on the way in and again on the way out, so a returned value can be passed
 * back as `crc` to go on; byInstruction works on the state already inverted.
 */
#include "crc32c.h"

#include <array>
#include <cstring>

namespace {

constexpr uint32_t kPolynomial = 0x82F63B78;  // reflected

constexpr std::array<uint32_t, 256> makeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (c & 1 ? kPolynomial : 0);
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t byInstruction(const unsigned char* b, size_t n, uint32_t c) {
  uint64_t c64 = c;
  for (; n >= 8; b += 8, n -= 8) {
    uint64_t w;
    memcpy(&w, b, 8);  // little-endian, as the instruction reads it
    c64 = __builtin_ia32_crc32di(c64, w);
  }
  c = static_cast<uint32_t>(c64);
  for (; n > 0; b++, n--) c = __builtin_ia32_crc32qi(c, *b);
  return c;
}

// Zero until its initializer has run, so a call from an earlier constructor takes the table and
// gets the same value.
const bool kHasInstruction = [] {
  __builtin_cpu_init();  // this runs among the constructors, perhaps before the one that would
  return __builtin_cpu_supports("sse4.2") != 0;
}();
#endif

}  // namespace

uint32_t crc32cByTable(const void* p, size_t n, uint32_t crc) {
  const auto* b = static_cast<const unsigned char*>(p);
  uint32_t c = ~crc;
  for (size_t i = 0; i < n; i++) c = (c >> 8) ^ kTable[(c ^ b[i]) & 0xFF];
  return ~c;
}

uint32_t crc32c(const void* p, size_t n, uint32_t crc) {
#if defined(__x86_64__)
  if (kHasInstruction) return ~byInstruction(static_cast<const unsigned char*>(p), n, ~crc);
#endif
  return crc32cByTable(p, n, crc);
}
