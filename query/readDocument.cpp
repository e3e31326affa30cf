#include <cstring>

#include "ops.h"
#include "query.h"

// A document runs from the byte after its TAG to the next TAG or the end
// of TEXTFILE, as the interactive program prints it. With its length known
// (the catalogue's), one read takes the TAG and the text; the text still
// ends at the first TAG in it, and is read on if it is longer than said.
bool readDocument(TEXTPTR offset, DocumentText* doc, int64_t bytes) {
  doc->offset = offset;
  doc->words.clear();
  std::string& t = doc->text;
  size_t want = bytes >= 0 && bytes < (int64_t{1} << 32) ? static_cast<size_t>(bytes) + 1 : 64 * 1024;
  t.resize(want);
  size_t got = fptext->readAt(offset, t.data(), want);
  if (got == 0 || t[0] != static_cast<char>(TAG)) return false;
  t.resize(got);
  size_t searched = 1;
  for (TEXTPTR at = offset + static_cast<TEXTPTR>(got);;) {
    if (const void* end = memchr(t.data() + searched, TAG, t.size() - searched)) {
      t.resize(static_cast<size_t>(static_cast<const char*>(end) - t.data()));
      break;
    }
    searched = t.size();
    char block[64 * 1024];
    size_t n = fptext->readAt(at, block, sizeof block);
    if (n == 0) break;
    t.append(block, n);
    at += static_cast<TEXTPTR>(n);
  }
  t.erase(0, 1);
  doc->folded.resize(t.size());
  const char* s = t.data();
  char* f = doc->folded.data();
  for (size_t i = 0, n = t.size(); i < n; i++) f[i] = static_cast<char>(s[i] >= 'A' && s[i] <= 'Z' ? s[i] + 32 : s[i]);
  return true;
}
