#include <cstring>

#include "ops.h"
#include "query.h"

// A document runs from the byte after its TAG to the next TAG or the end
// of TEXTFILE, as the interactive program prints it. The text is looked at
// where it lies in the stream's mapping, without a copy.
bool readDocument(TEXTPTR offset, DocumentText* doc) {
  doc->offset = offset;
  doc->words.clear();
  doc->folded.clear();
  const int64_t size = fptext->size();
  const char* map = offset >= 0 && offset < size
                        ? reinterpret_cast<const char*>(fptext->view(offset, static_cast<size_t>(size - offset)))
                        : nullptr;
  if (map) {
    if (map[0] != TAG) return false;
    const char* start = map + 1;
    size_t rest = static_cast<size_t>(size - offset - 1);
    const void* end = memchr(start, TAG, rest);
    doc->text = std::string_view(start, end ? static_cast<size_t>(static_cast<const char*>(end) - start) : rest);
    return true;
  }
  // Not mapped: read through the stream.
  std::string& t = doc->owned;
  t.clear();
  unsigned char tag = 0;
  if (fptext->readAt(offset, &tag, 1) != 1 || tag != TAG) return false;
  char block[64 * 1024];
  for (TEXTPTR at = offset + 1;;) {
    size_t n = fptext->readAt(at, block, sizeof block);
    if (n == 0) break;
    const void* end = memchr(block, TAG, n);
    t.append(block, end ? static_cast<size_t>(static_cast<const char*>(end) - block) : n);
    if (end) break;
    at += static_cast<TEXTPTR>(n);
  }
  doc->text = t;
  return true;
}

bool readFileBytes(Stream& file, int64_t off, void* buf, size_t n, std::string* error) {
  if (const unsigned char* p = file.view(off, n)) {
    memcpy(buf, p, n);
    return !file.shortened(error);
  }
  if (file.readAllAt(off, buf, n)) return true;
  *error = "cannot read " + file.name() + " at " + std::to_string(off);
  return false;
}
