// Where things are in POSTINGSFILE (the layout is at the top of def.h):
// the free-list heads, and the fields of a record; and the one reader of a
// posting record, used by every reader of the lists (the listing of
// documents, the search's reader, the checker): the judge of its count and
// the walk over its text offsets.
#pragma once

#include <algorithm>

#include "def.h"
#include "littleEndian.h"
#include "ops.h"

constexpr int64_t POSTING_FIELD_BYTES = 8;  // a count, a link or a text offset

// The head of the free list of size class k.
constexpr int64_t freeListHeadAt(int k) { return POSTING_FIELD_BYTES * k; }
// The bytes of a record of `slots` text offsets, its count included.
constexpr int64_t recordBytes(int64_t slots) { return POSTING_FIELD_BYTES * (1 + slots); }
// Text offset i (from 0) of the record at rec.
constexpr int64_t slotAt(POSTINGSPTR rec, int64_t i) { return rec + POSTING_FIELD_BYTES * (1 + i); }

// What is wrong with the count n read at the head of the record at rec in a
// POSTINGSFILE of fileSize bytes: negative, more than a record of any class
// holds, or the record of the class it needs runs past the end of the
// file. A count of 0 is no fault here: whether a list may be empty is the
// caller's to judge.
enum class PostingFault { None, Negative, TooBig, PastEnd };
inline PostingFault postingCountFault(POSTINGSPTR rec, NUMPTRS n, int64_t fileSize) {
  if (n < 0) return PostingFault::Negative;
  if (n > LISTSIZE[NUM_SIZE_CLASSES - 1]) return PostingFault::TooBig;
  const int64_t slotsInFile = (fileSize - rec) / POSTING_FIELD_BYTES - 1;
  return LISTSIZE[sizeClass(n)] <= slotsInFile ? PostingFault::None : PostingFault::PastEnd;
}

// Hands the n text offsets of the record at rec to f(i, offset) in order,
// while f returns true. They are read `bufSlots` at a time into buf by
// read(off, bytes, len), which returns how many bytes it got; a chunk read
// short gives f the offsets it holds and the walk goes on with the next.
template <class Read, class F>
void forEachPosting(POSTINGSPTR rec, NUMPTRS n, unsigned char* buf, NUMPTRS bufSlots, Read read, F f) {
  for (NUMPTRS i = 0; i < n;) {
    const NUMPTRS take = std::min<NUMPTRS>(n - i, bufSlots);
    const size_t got = read(slotAt(rec, i), buf, static_cast<size_t>(POSTING_FIELD_BYTES * take));
    for (NUMPTRS j = 0; j < take && POSTING_FIELD_BYTES * (j + 1) <= static_cast<int64_t>(got); j++)
      if (!f(i + j, getI64(buf + POSTING_FIELD_BYTES * j))) return;
    i += take;
  }
}

// As above, 512 offsets at a time.
template <class Read, class F>
void forEachPosting(POSTINGSPTR rec, NUMPTRS n, Read read, F f) {
  unsigned char chunk[POSTING_FIELD_BYTES * 512];
  forEachPosting(rec, n, chunk, 512, read, f);
}
