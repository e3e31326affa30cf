#include <cstring>

#include "ops.h"
#include "query.h"

// A document runs from the byte after its TAG to the next TAG or the end
// of TEXTFILE, as the interactive program prints it.
bool readDocument(TEXTPTR offset, DocumentText* doc) {
  doc->offset = offset;
  doc->text.clear();
  unsigned char tag = 0;
  if (fptext->readAt(offset, &tag, 1) != 1 || tag != TAG) return false;
  char block[64 * 1024];
  for (TEXTPTR at = offset + 1;;) {
    size_t n = fptext->readAt(at, block, sizeof block);
    if (n == 0) break;
    const void* end = memchr(block, TAG, n);
    size_t take = end ? static_cast<size_t>(static_cast<const char*>(end) - block) : n;
    doc->text.append(block, take);
    if (end) break;
    at += static_cast<TEXTPTR>(n);
  }
  cutWords(doc);
  return true;
}
