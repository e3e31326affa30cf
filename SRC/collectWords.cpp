#include <array>
#include <cstring>
#include <vector>

#include "isLetter.h"
#include "ops.h"

namespace {

constexpr std::array<bool, 256> letterTable() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; c++) t[c] = isLetter(c);
  return t;
}
constexpr std::array<bool, 256> kLetter = letterTable();

// The words of one document met so far, as read. A word met again would
// do what it did the first time (be skipped as common, or be lowered and
// offered to the word set, which holds it already), so it is passed over
// before the stop-word test and the word set.
class SeenWords {
 public:
  // True the first time `word` (of `n` bytes, hash h) is offered.
  bool add(const char* word, size_t n, uint64_t h) {
    if (text_.size() + n > UINT32_MAX) return true;  // no room to remember it: let it through
    if (2 * (count_ + 1) > slots_.size()) grow();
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

  static constexpr uint64_t kSeed = 14695981039346656037ull;
  static uint64_t step(uint64_t h, unsigned char c) { return (h ^ c) * 1099511628211ull; }
  static uint64_t finish(uint64_t h) { return h ^ (h >> 29); }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t start = 0;
    uint32_t len = 0;  // 0: empty (words are never empty)
  };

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

// Reads words from fp up to its end or a TAG (which it reads) and adds each
// that is not a common word as read, lower-cased, to the word set. Returns
// what ended the scan: -1 (the end) or TAG. The words are those of getword:
// runs of letters, each cut to its first WORD_SIZE - 1; the scan goes over
// the stream's buffer directly rather than a call per byte.
int collectWords(Stream* fp) {
  char word[WORD_SIZE];
  SeenWords seen;
  size_t n = 0;       // letters of the current word kept so far
  bool inWord = false;
  uint64_t h = SeenWords::kSeed;
  auto offer = [&] {
    word[n] = '\0';
    if (!seen.add(word, n, SeenWords::finish(h))) return;
    if (iscommon(word)) return;
    strtolow(word);
    inhash(word, n);
  };
  for (;;) {
    const unsigned char* p;
    const size_t avail = fp->buffered(&p);
    if (avail == 0) break;
    const unsigned char* q = p;
    const unsigned char* const end = p + avail;
    while (q < end) {
      if (!inWord) {
        while (q < end && !kLetter[*q]) {
          if (*q == TAG) {
            fp->advance(static_cast<size_t>(q + 1 - p));
            return TAG;
          }
          q++;
        }
        if (q == end) break;
        inWord = true;
        n = 0;
        h = SeenWords::kSeed;
      }
      while (q < end && kLetter[*q]) {
        if (n < WORD_SIZE - 1) {
          word[n++] = static_cast<char>(*q);
          h = SeenWords::step(h, *q);
        }
        q++;
      }
      if (q < end) {
        inWord = false;
        offer();
      }
    }
    fp->advance(avail);
  }
  if (inWord) offer();
  return -1;
}
