#include <algorithm>
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// The letters among 16 bytes, one bit each: c | 0x20 is in 'a'..'z'.
inline unsigned letterBits(__m128i v) {
  __m128i t = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(25)), t)));
}
#endif

// The first letter or TAG in [q, end), or end.
const unsigned char* toLetterOrTag(const unsigned char* q, const unsigned char* end) {
#if defined(__SSE2__)
  for (; end - q >= 16; q += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    unsigned bits = letterBits(v) | static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(TAG))));
    if (bits) return q + __builtin_ctz(bits);
  }
#endif
  while (q < end && !kLetter[*q] && *q != TAG) q++;
  return q;
}

// The first byte in [q, end) that is not a letter, or end; *upper is set
// when a capital letter lies before it.
const unsigned char* pastLetters(const unsigned char* q, const unsigned char* end, bool* upper) {
#if defined(__SSE2__)
  for (; end - q >= 16; q += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const unsigned letters = letterBits(v);
    const __m128i bit = _mm_set1_epi8(0x20);
    const unsigned caps = letters & ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, bit), bit)));
    const unsigned bits = ~letters & 0xffffu;
    if (bits) {
      *upper |= (caps & ((1u << __builtin_ctz(bits)) - 1)) != 0;
      return q + __builtin_ctz(bits);
    }
    *upper |= caps != 0;
  }
#endif
  for (; q < end && kLetter[*q]; q++) *upper |= *q <= 'Z';
  return q;
}

}  // namespace

// Reads words from fp up to its end or a TAG (which it reads) and adds each
// that is not a common word as read, lower-cased, to the word set. Returns
// what ended the scan: -1 (the end) or TAG. The words are those of getword:
// runs of letters, each cut to its first WORD_SIZE - 1; the scan goes over
// the stream's buffer directly rather than a call per byte. *words, when
// asked for, counts every word read.
int collectWords(Stream* fp, int64_t* words) {
  char word[WORD_SIZE];
  int64_t count = 0;
  size_t n = 0;  // letters of the current word kept so far
  bool inWord = false;
  bool upper = false;  // the word has a capital letter
  // The word of n bytes at w (in word, or where it was read when it lies
  // whole in the buffer with 8 more bytes behind it: `padded`).
  auto offer = [&](const char* w, bool padded) {
    count++;
    uint64_t h = padded ? wordHashDetail::hash<true>(w, n, 0) : wordHash(w, n);
    if (common.has(w, n, h)) return;
    if (upper) {
      h = padded ? wordHashDetail::hash<true>(w, n, 0x20) : wordHashDetail::hash<false>(w, n, 0x20);
      for (size_t i = 0; i < n; i++) word[i] = static_cast<char>(w[i] | 0x20);  // letters only
      w = word;
    }
    inhashAt(w, n, h, static_cast<uint64_t>(count - 1));
  };
  for (;;) {
    const unsigned char* p;
    const size_t avail = fp->buffered(&p);
    if (avail == 0) break;
    const unsigned char* q = p;
    const unsigned char* const end = p + avail;
    while (q < end) {
      if (!inWord) {
        q = toLetterOrTag(q, end);
        if (q == end) break;
        if (*q == TAG) {
          fp->advance(static_cast<size_t>(q + 1 - p));
          if (words) *words = count;
          return TAG;
        }
        inWord = true;
        upper = false;
        n = 0;
      }
      // A capital past the cut only lowers a word that is lower-case already.
      const unsigned char* e = pastLetters(q, end, &upper);
      const size_t take = std::min(static_cast<size_t>(e - q), WORD_SIZE - 1 - n);
      if (n == 0 && end - e >= 8) {  // the whole word is here: no copy
        n = take;
        inWord = false;
        offer(reinterpret_cast<const char*>(q), true);
        q = e;
        continue;
      }
      memcpy(word + n, q, take);
      n += take;
      q = e;
      if (q < end) {
        inWord = false;
        offer(word, false);
      }
    }
    fp->advance(avail);
  }
  if (inWord) offer(word, false);
  if (words) *words = count;
  return -1;
}
