#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "ops.h"
#include "query.h"

// A document runs from the byte after its TAG to the next TAG or the end
// of TEXTFILE, as the interactive program prints it. The text is looked at
// where it lies in the stream's mapping, without a copy; the search for its
// end is a pass of its own (TextPass), so a large document is not held.
bool readDocument(TEXTPTR offset, DocumentText* doc) {
  doc->offset = offset;
  doc->inPlace = false;
  const int64_t size = fptext->size();
  const char* map = offset >= 0 && offset < size
                        ? reinterpret_cast<const char*>(fptext->view(offset, static_cast<size_t>(size - offset)))
                        : nullptr;
  if (map) {
    if (map[0] != TAG) return false;
    const char* start = map + 1;
    const size_t rest = static_cast<size_t>(size - offset - 1);
    doc->text = std::string_view(start, rest);
    doc->inPlace = true;
    TextPass pass(*doc);
    for (size_t at = 0; at < rest; at += TextPass::kChunk) {
      const size_t n = std::min(TextPass::kChunk, rest - at);
      if (const void* end = memchr(start + at, TAG, n)) {
        doc->text = std::string_view(start, static_cast<size_t>(static_cast<const char*>(end) - start));
        break;
      }
      pass.at(at + n);
    }
    return true;
  }
  // Not mapped: read with system calls.
  std::string& t = doc->owned;
  t.clear();
  std::string why;
  unsigned char tag = 0;
  if (offset < 0 || offset >= size || !readFileBytes(*fptext, offset, &tag, 1, &why) || tag != TAG) return false;
  char block[64 * 1024];
  for (TEXTPTR at = offset + 1; at < size;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(size - at, sizeof block));
    if (!readFileBytes(*fptext, at, block, n, &why)) break;
    const void* end = memchr(block, TAG, n);
    t.append(block, end ? static_cast<size_t>(static_cast<const char*>(end) - block) : n);
    if (end) break;
    at += static_cast<TEXTPTR>(n);
  }
  doc->text = t;
  return true;
}

// The mapping's bytes when they are all there; else pread, never the
// stream's own reads (they end the process on a file shortened under them).
bool readFileBytes(Stream& file, int64_t off, void* buf, size_t n, std::string* error) {
  if (const unsigned char* p = file.view(off, n)) {
    memcpy(buf, p, n);
    return !file.shortened(error);
  }
  if (file.shortened(error)) return false;
  size_t got = 0;
  char* b = static_cast<char*>(buf);
  int err = 0;
  while (got < n && off >= 0) {
    ssize_t r = pread(file.fd(), b + got, n - got, off + static_cast<int64_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) err = errno;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  if (got == n) return true;
  *error = "cannot read " + file.name() + " at " + std::to_string(off) + ": " +
           (err ? strerror(err) : "the file ends before");
  return false;
}

// What was given back before may be in memory again: a look back (a
// line's start) faults in its page and the kernel maps the pages around it
// with it. So each time the last two chunks before are given back again
// (pages that are not there cost little), and with them the page that an
// earlier end cut through.
void TextPass::giveBack(size_t upTo) {
  const size_t from = given_ > 2 * kChunk ? given_ - 2 * kChunk : 0;
  fptext->release(doc_.offset + 1 + static_cast<int64_t>(from), upTo - from);
  given_ = upTo;
}
