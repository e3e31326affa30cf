#include <cstring>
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

}  // namespace

// Reads words from fp up to its end or a TAG and adds each that is not a
// common word as read, lower-cased, to the word set. Returns what ended the
// scan: -1 (the end) or TAG. *words, when asked for, counts every word read.
int collectWords(Stream* fp, int64_t* words) {
  char word[WORD_SIZE];
  SeenWords seen;
  int r;
  int64_t n = 0;
  while ((r = getword(fp, word)) == 1) {
    n++;
    if (!seen.add(word, strlen(word))) continue;
    if (iscommon(word)) continue;
    strtolow(word);
    inhash(word);
  }
  if (words) *words = n;
  return r;
}
