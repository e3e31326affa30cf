// The words of a text as getword cuts them, for every part of the system
// that reads words from bytes other than getword itself: a word is a run of
// letters (isLetter), of which the first WORD_SIZE - 1 are kept and the rest
// passed over; a TAG between words is reported on its own, as getword does.
//
// The cutter goes over a byte range in place, sixteen bytes at a time where
// the processor has the instructions. A text may come in pieces (a stream's
// buffer at a time): a word that reaches the end of a piece that is not the
// last is kept, and goes on in the next.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "def.h"
#include "isLetter.h"

// The letters of a word at most: a longer run of letters gives its first
// this many as its word.
inline constexpr size_t kWordLetters = WORD_SIZE - 1;

// The length of the word a run of `run` letters gives.
constexpr size_t keptLetters(size_t run) { return run < kWordLetters ? run : kWordLetters; }

namespace wordCutterDetail {

constexpr std::array<bool, 256> letterTable() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; c++) t[c] = isLetter(c);
  return t;
}
inline constexpr std::array<bool, 256> kLetter = letterTable();

#if defined(__SSE2__)
// The letters among 16 bytes, one bit each: c | 0x20 is in 'a'..'z'.
inline unsigned letterBits(__m128i v) {
  __m128i t = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(25)), t)));
}
#endif

// The first letter or TAG in [q, end), or end.
inline const unsigned char* toLetterOrTag(const unsigned char* q, const unsigned char* end) {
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
inline const unsigned char* pastLetters(const unsigned char* q, const unsigned char* end, bool* upper) {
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

}  // namespace wordCutterDetail

// One word the cutter found.
struct CutWord {
  const char* letters = nullptr;  // its letters as read: in the text, or in the cutter
  size_t length = 0;              // 1 to kWordLetters
  uint64_t start = 0;             // the offset in the text of its first letter
  uint64_t end = 0;               // ... and of the byte after its run of letters
  bool upper = false;             // the run has a capital letter (past the cut too)
  bool padded = false;            // the letters lie in the text with 8 more bytes of it behind them

  std::string_view word() const { return {letters, length}; }
  // The word in lower case: a letter ORed with 0x20 is its lower case.
  std::string lowered() const {
    std::string s(letters, length);
    for (char& c : s) c = static_cast<char>(c | 0x20);
    return s;
  }
};

class WordCutter {
 public:
  // What next found: as getword's results, and kMore where a piece that is
  // not the last is used up.
  static constexpr int kEnd = -1;
  static constexpr int kMore = 0;
  static constexpr int kWord = 1;
  static constexpr int kTag = TAG;

  WordCutter() = default;
  // The words of the whole text `text`, whose first byte is at `base` of
  // the offsets the words are given.
  explicit WordCutter(std::string_view text, uint64_t base = 0) : base_(base) {
    feed(text.data(), text.size(), true);
  }
  WordCutter(const WordCutter&) = delete;
  WordCutter& operator=(const WordCutter&) = delete;

  // The next piece of the text, once next said kMore (or first); `last`:
  // the text ends with it.
  void feed(const void* bytes, size_t n, bool last) {
    base_ += static_cast<uint64_t>(end_ - begin_);
    begin_ = at_ = static_cast<const unsigned char*>(bytes);
    end_ = begin_ + n;
    last_ = last;
  }

  // kWord with the next word in *w (its letters stay valid until the next
  // call); kTag past a TAG byte between words; kMore when the piece is used
  // up and the text goes on; kEnd at the text's end.
  int next(CutWord* w) {
    if (open_) return nextOpen(w);
    const unsigned char* at = at_;
    const int r = cut(&at, end_, w);
    at_ = at;
    return r;
  }

  // f(w) for each word up to the end of the piece or a TAG; then as next:
  // kTag, kMore or kEnd. The same words as next, the cutter's place kept
  // in a register between them.
  template <class F>
  int forEach(F&& f) {
    CutWord w;
    if (open_) {
      const int r = nextOpen(&w);
      if (r != kWord) return r;
      f(static_cast<const CutWord&>(w));
    }
    const unsigned char* at = at_;
    const unsigned char* const end = end_;
    for (;;) {
      const int r = cut(&at, end, &w);
      if (r != kWord) {
        at_ = at;
        return r;
      }
      f(static_cast<const CutWord&>(w));
    }
  }

  // The next word, TAGs passed over; false at the end of the text.
  bool nextWord(CutWord* w) {
    for (;;) {
      const int r = next(w);
      if (r == kWord) return true;
      if (r != kTag) return false;
    }
  }

  // The bytes of the current piece the cutter has passed: after kTag, the
  // TAG is the last of them.
  size_t used() const { return static_cast<size_t>(at_ - begin_); }

 private:
  uint64_t offset(const unsigned char* p) const { return base_ + static_cast<uint64_t>(p - begin_); }

  // The next word from *at, no word being open: the word's run is in the
  // piece, or it reaches the piece's end and is kept, to go on in the next.
  int cut(const unsigned char** at, const unsigned char* end, CutWord* w) {
    using namespace wordCutterDetail;
    const unsigned char* q = toLetterOrTag(*at, end);
    if (q == end) {
      *at = q;
      return last_ ? kEnd : kMore;
    }
    if (*q == TAG) {
      *at = q + 1;
      return kTag;
    }
    bool upper = false;
    const unsigned char* e = pastLetters(q, end, &upper);
    if (e == end && !last_) {
      open_ = true;
      upper_ = upper;
      start_ = offset(q);
      kept_ = keptLetters(static_cast<size_t>(e - q));
      memcpy(carry_, q, kept_);
      *at = e;
      return kMore;
    }
    w->letters = reinterpret_cast<const char*>(q);
    w->length = keptLetters(static_cast<size_t>(e - q));
    w->padded = end - e >= 8;
    w->start = offset(q);
    w->end = offset(e);
    w->upper = upper;
    *at = e;
    return kWord;
  }

  // The open word goes on at the piece's start.
  int nextOpen(CutWord* w) {
    const unsigned char* e = wordCutterDetail::pastLetters(at_, end_, &upper_);
    const size_t kept = keptLetters(kept_ + static_cast<size_t>(e - at_));
    if (kept > kept_) memcpy(carry_ + kept_, at_, kept - kept_);
    kept_ = kept;
    at_ = e;
    if (e == end_ && !last_) return kMore;
    open_ = false;
    w->letters = carry_;
    w->length = kept_;
    w->padded = false;
    w->start = start_;
    w->end = offset(e);
    w->upper = upper_;
    return kWord;
  }

  const unsigned char* begin_ = nullptr;
  const unsigned char* at_ = nullptr;
  const unsigned char* end_ = nullptr;
  bool last_ = true;
  uint64_t base_ = 0;   // the offset of begin_
  bool open_ = false;   // a word's run began in an earlier piece
  bool upper_ = false;
  size_t kept_ = 0;     // its letters kept so far, in carry_
  uint64_t start_ = 0;  // its first letter
  char carry_[WORD_SIZE];
};
