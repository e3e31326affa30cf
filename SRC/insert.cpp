#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ops.h"

namespace {

// The words of one document met so far, as read. A word met again would
// do what it did the first time (be skipped as common, or be lowered and
// offered to the word set, which holds it already), so it is passed over
// before the stop-word test and the word set's own walk along its slot.
class SeenWords {
 public:
  // True the first time `word` (of `n` bytes) is offered.
  bool add(const char* word, size_t n) {
    if (text_.size() + n > UINT32_MAX) return true;  // no room to remember it: let it through
    if (2 * (count_ + 1) > slots_.size()) grow();
    uint64_t h = hashOf(word, n);
    for (size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      if (s.len == 0) {
        s = {h, static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(n)};
        text_.insert(text_.end(), word, word + n);
        count_++;
        return true;
      }
      if (s.hash == h && s.len == n && memcmp(text_.data() + s.start, word, n) == 0) return false;
    }
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t start = 0;
    uint32_t len = 0;  // 0: empty (words are never empty)
  };

  static uint64_t hashOf(const char* p, size_t n) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < n; i++) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
    return h ^ (h >> 29);
  }

  void grow() {
    std::vector<Slot> old(slots_.empty() ? 512 : 2 * slots_.size());
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.len == 0) continue;
      size_t i = s.hash & (slots_.size() - 1);
      while (slots_[i].len != 0) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::vector<char> text_;
  size_t count_ = 0;
};

bool sameFile(const struct stat& a, const Stream* s) {
  struct stat b;
  return s && fstat(s->fd(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the input for the two passes that insertion makes over it. Only a
// regular file that is not one of the database files will do.
std::unique_ptr<Stream> openInput(const char* fname) {
  int fd = open(fname, O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // a FIFO must not block the shell
  if (fd < 0) {
    printf("Error: Cannot Open Input Word File: %s\n", fname);
    return nullptr;
  }
  auto input = Stream::adopt(fd, fname, false);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    printf("Error: Not a regular file, nothing inserted: %s\n", fname);
    return nullptr;
  }
  if (sameFile(st, fppost.get()) || sameFile(st, fpbtree.get()) || sameFile(st, fptext.get())) {
    printf("Error: %s is one of the database files, nothing inserted\n", fname);
    return nullptr;
  }
  if (!fptext->writable()) {
    printf("Error: TEXTFILE is open for reading only, nothing inserted: %s\n", fname);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return input;
}

}  // namespace

// Appends the file to TEXTFILE behind a TAG, in full, and then indexes
// each distinct word of it under the TAG's offset.
void insert(const char* fname) {
  std::unique_ptr<Stream> fpinp = openInput(fname);
  if (!fpinp) return;

  const TEXTPTR StartNewText = ffsize(fptext.get());
  fptext->seek(StartNewText);
  const unsigned char tag = TAG;
  fptext->write(&tag, 1);
  unsigned char chunk[64 * 1024];
  for (size_t n; (n = fpinp->read(chunk, sizeof chunk)) > 0;) fptext->write(chunk, n);
  fptext->flush();
  fptext->seek(StartNewText);
  fpinp->seek(0);

  char word[WORD_SIZE];
  SeenWords seen;
  inithash();
  while (getword(fpinp.get(), word) == 1) {
    if (!seen.add(word, strlen(word))) continue;
    if (iscommon(word)) continue;
    strtolow(word);
    inhash(word);
  }
  while (hgetnext(word) == 1) InsertTree(word, StartNewText);
  hfree();
}
