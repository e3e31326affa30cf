#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

#include "ops.h"
#include "query.h"

namespace {

// TEXTFILE mapped for reading, once per process: a document's text is then
// looked at where it lies, without a copy.
struct TextMap {
  const char* bytes = nullptr;
  int64_t size = 0;
  int fd = -1;
};

const TextMap& textMap() {
  static std::mutex lock;
  static TextMap map;
  std::lock_guard<std::mutex> hold(lock);
  if (map.fd != fptext->fd()) {
    if (map.bytes) munmap(const_cast<char*>(map.bytes), static_cast<size_t>(map.size));
    map = TextMap{};
    map.fd = fptext->fd();
    map.size = fptext->size();
    void* m = map.size > 0 ? mmap(nullptr, static_cast<size_t>(map.size), PROT_READ, MAP_SHARED, map.fd, 0) : MAP_FAILED;
    if (m != MAP_FAILED) map.bytes = static_cast<const char*>(m);
  }
  return map;
}

}  // namespace

// A document runs from the byte after its TAG to the next TAG or the end
// of TEXTFILE, as the interactive program prints it.
bool readDocument(TEXTPTR offset, DocumentText* doc) {
  doc->offset = offset;
  doc->words.clear();
  doc->folded.clear();
  const TextMap& map = textMap();
  if (map.bytes && offset >= 0 && offset < map.size) {
    if (map.bytes[offset] != TAG) return false;
    const char* start = map.bytes + offset + 1;
    size_t rest = static_cast<size_t>(map.size - offset - 1);
    const void* end = memchr(start, TAG, rest);
    doc->text = std::string_view(start, end ? static_cast<size_t>(static_cast<const char*>(end) - start) : rest);
    return true;
  }
  // No mapping: read through the stream.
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
