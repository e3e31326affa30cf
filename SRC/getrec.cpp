#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "ops.h"
#include "postingRecord.h"

// A record of the class of `size`: the most recently freed one of that
// class, or a new one of zeros at the end of the file.
POSTINGSPTR getrec(NUMPTRS size) {
  int k = sizeClass(size);
  int64_t head;
  if (!fppost->readI64At(freeListHeadAt(k), &head)) head = EmptyList;
  const int64_t fileSize = fppost->size();
  if (LISTSIZE[k] >= INT64_MAX / 8 - 1 || 8 * (1 + LISTSIZE[k]) > INT64_MAX - fileSize) {  // past any file offset
    say("POSTINGSFILE: no record of %" PRId64 " offsets can be made\n", size);
    die(-1);
  }
  const int64_t bytes = recordBytes(LISTSIZE[k]);

  if (head == EmptyList) {
    // A write that fails (a full disk) cuts the file back to its size: the
    // zeros of a record that was never made must not keep the disk full.
    static const unsigned char zeros[64 * 1024] = {};
    fppost->restoreOnWriteError(fileSize);
    for (int64_t done = 0; done < bytes;) {
      int64_t n = std::min<int64_t>(bytes - done, sizeof zeros);
      fppost->writeAt(fileSize + done, zeros, static_cast<size_t>(n));
      done += n;
    }
    fppost->restoreOnWriteError(-1);
    return fileSize;
  }

  int64_t link;
  if (head < POSTINGS_HEADER_BYTES || head > fileSize - bytes || !fppost->readI64At(head, &link)) {
    say("POSTINGSFILE: damaged free list of class %d (head %" PRId64 ")\n", k, head);
    die(-1);
  }
  fppost->writeI64At(freeListHeadAt(k), link);
  return head;
}
