// Where things are in POSTINGSFILE (the layout is at the top of def.h):
// the free-list heads, and the fields of a record.
#pragma once

#include "def.h"

constexpr int64_t POSTING_FIELD_BYTES = 8;  // a count, a link or a text offset

// The head of the free list of size class k.
constexpr int64_t freeListHeadAt(int k) { return POSTING_FIELD_BYTES * k; }
// The bytes of a record of `slots` text offsets, its count included.
constexpr int64_t recordBytes(int64_t slots) { return POSTING_FIELD_BYTES * (1 + slots); }
// Text offset i (from 0) of the record at rec.
constexpr int64_t slotAt(POSTINGSPTR rec, int64_t i) { return rec + POSTING_FIELD_BYTES * (1 + i); }
