// CRC-32C (the Castagnoli polynomial, reflected: 0x82F63B78), the checksum
// of NAMESFILE's header and of each part of its records. A table of 256
// entries computes it byte by byte; where the processor has the instruction
// for it (SSE4.2), eight bytes at a time. Both give the same value.
#pragma once

#include <cstddef>
#include <cstdint>

// The checksum of n bytes at p, continued from `crc` (the checksum of the
// bytes before them, 0 for none): crc32c(b, c, crc32c(a, n)) is the
// checksum of a then b.
uint32_t crc32c(const void* p, size_t n, uint32_t crc = 0);
// The table's computation alone, for the test that both agree.
uint32_t crc32cByTable(const void* p, size_t n, uint32_t crc = 0);
