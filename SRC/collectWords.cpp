#include <array>
#include <cstring>

#include "comwords.h"
#include "ops.h"
#include "wordCutter.h"
#include "wordHash.h"

namespace {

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
      hashes_[j] = wordHash(comwords[i], strlen(comwords[i]));
    }
  }
  // As iscommon for the n bytes at word, hash h.
  bool has(const char* word, size_t n, uint64_t h) const {
    for (size_t j = h & (kSlots - 1); slots_[j] >= 0; j = (j + 1) & (kSlots - 1)) {
      if (hashes_[j] != h) continue;
      const char* c = comwords[slots_[j]];
      if (strncmp(c, word, n) == 0 && c[n] == '\0') return true;
    }
    return false;
  }

 private:
  static constexpr size_t kSlots = 512;
  std::array<int16_t, kSlots> slots_;
  std::array<uint64_t, kSlots> hashes_{};
};

const CommonWords common;

}  // namespace

// Reads words from fp up to its end or a TAG (which it reads) and adds each
// that is not a common word as read, lower-cased, to the word set. Returns
// what ended the scan: -1 (the end) or TAG. The words are those of getword
// (WordCutter), taken from the stream's buffer directly rather than a call
// per byte. *words, when asked for, counts every word read.
int collectWords(Stream* fp, int64_t* words) {
  char lowered[WORD_SIZE];
  int64_t count = 0;
  WordCutter cutter;
  for (;;) {
    const unsigned char* p;
    const size_t avail = fp->buffered(&p);
    cutter.feed(p, avail, avail == 0);
    const int r = cutter.forEach([&](const CutWord& w) {
      count++;
      const char* letters = w.letters;
      const size_t n = w.length;
      uint64_t h = w.padded ? wordHashDetail::hash<true>(letters, n, 0) : wordHash(letters, n);
      if (common.has(letters, n, h)) return;
      // A capital past the cut only lowers a word that is lower-case already.
      if (w.upper) {
        h = w.padded ? wordHashDetail::hash<true>(letters, n, 0x20) : wordHashDetail::hash<false>(letters, n, 0x20);
        for (size_t i = 0; i < n; i++) lowered[i] = static_cast<char>(letters[i] | 0x20);  // letters only
        letters = lowered;
      }
      inhashAt(letters, n, h, static_cast<uint64_t>(count - 1));
    });
    if (r == WordCutter::kTag) {
      fp->advance(cutter.used());
      if (words) *words = count;
      return TAG;
    }
    if (r == WordCutter::kEnd) break;
    fp->advance(avail);
  }
  if (words) *words = count;
  return -1;
}
