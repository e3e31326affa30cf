#include <array>
#include <cstring>

#include "comwords.h"
#include "isLetter.h"
#include "ops.h"
#include "wordHash.h"

namespace {

constexpr std::array<bool, 256> letterTable() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; c++) t[c] = isLetter(c);
  return t;
}
constexpr std::array<bool, 256> kLetter = letterTable();

// The common words by their wordHash, so that a word is tested with one
// probe: an open-addressed table of indexes into comwords (-1: empty).
class CommonWords {
 public:
  CommonWords() {
    slots_.fill(-1);
    for (int i = 0; i < NUM_COMMON_WORDS; i++) {
      size_t j = wordHash(comwords[i], strlen(comwords[i])) & (kSlots - 1);
      while (slots_[j] >= 0) j = (j + 1) & (kSlots - 1);
      slots_[j] = static_cast<int16_t>(i);
    }
  }
  // As iscommon for the n bytes at word, hash h.
  bool has(const char* word, size_t n, uint64_t h) const {
    for (size_t j = h & (kSlots - 1); slots_[j] >= 0; j = (j + 1) & (kSlots - 1)) {
      const char* c = comwords[slots_[j]];
      if (strncmp(c, word, n) == 0 && c[n] == '\0') return true;
    }
    return false;
  }

 private:
  static constexpr size_t kSlots = 512;
  std::array<int16_t, kSlots> slots_;
};

const CommonWords common;

}  // namespace

// Reads words from fp up to its end or a TAG (which it reads) and adds each
// that is not a common word as read, lower-cased, to the word set. Returns
// what ended the scan: -1 (the end) or TAG. The words are those of getword:
// runs of letters, each cut to its first WORD_SIZE - 1; the scan goes over
// the stream's buffer directly rather than a call per byte.
int collectWords(Stream* fp) {
  char word[WORD_SIZE];
  size_t n = 0;  // letters of the current word kept so far
  bool inWord = false;
  bool upper = false;  // the word has a capital letter
  auto offer = [&] {
    uint64_t h = wordHash(word, n);
    if (common.has(word, n, h)) return;
    if (upper) {
      for (size_t i = 0; i < n; i++)
        if (word[i] <= 'Z') word[i] = static_cast<char>(word[i] + 32);
      h = wordHash(word, n);
    }
    inhash(word, n, h);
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
        upper = false;
        n = 0;
      }
      while (q < end && kLetter[*q]) {
        if (n < WORD_SIZE - 1) {
          word[n++] = static_cast<char>(*q);
          upper |= *q <= 'Z';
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
