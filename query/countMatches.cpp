#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "isLetter.h"
#include "ops.h"
#include "query.h"

namespace {

bool letterAt(std::string_view t, size_t i) { return i < t.size() && isLetter(static_cast<unsigned char>(t[i])); }

size_t runEnd(std::string_view t, size_t i) {
  while (letterAt(t, i)) i++;
  return i;
}

// The run [s, e), as the scanner hands it over (at most WORD_SIZE - 1
// letters), is `word` in either case. A letter ORed with 0x20 is its lower
// case, and only a letter's two cases give a letter so.
bool isWord(std::string_view t, size_t s, size_t e, const std::string& word) {
  if (std::min<size_t>(e - s, WORD_SIZE - 1) != word.size()) return false;
  for (size_t i = 0; i < word.size(); i++)
    if ((t[s + i] | 0x20) != word[i]) return false;
  return true;
}

// The phrase stands with its word j on the run [s, e).
bool phraseAround(const QueryTerm& t, std::string_view f, size_t j, size_t s, size_t e) {
  size_t at = s;
  for (size_t k = j; k-- > 0;) {  // the words before, backwards
    size_t p = at;
    while (p > 0 && !letterAt(f, p - 1)) p--;
    if (p == 0) return false;
    size_t end = p;
    while (p > 0 && letterAt(f, p - 1)) p--;
    if (!isWord(f, p, end, t.words[k])) return false;
    at = p;
  }
  at = e;
  for (size_t k = j + 1; k < t.words.size(); k++) {  // and after
    while (at < f.size() && !letterAt(f, at)) at++;
    if (at == f.size()) return false;
    size_t end = runEnd(f, at);
    if (!isWord(f, at, end, t.words[k])) return false;
    at = end;
  }
  return true;
}

// Letters from the rarest to the most frequent in English text: the search
// looks for the needle's rarest letter, which stops it least often.
constexpr char kRareFirst[] = "zqxjkvbpygfwmucldrhsnioate";

size_t rarestLetter(const std::string& word, size_t n) {
  for (const char* c = kRareFirst; *c; c++)
    for (size_t i = 0; i < n; i++)
      if (word[i] == *c) return i;
  return 0;
}

// The next place at or after `from` of a letter in either case, in one
// pass over the text: a byte ORed with 0x20 is the lower-case letter only
// when it is that letter in either case. Sixteen bytes are compared at a
// time where the processor has the instructions; the places found in a
// block are kept until they are passed.
class LetterSearch {
 public:
  LetterSearch(std::string_view t, char lower)
      : p_(reinterpret_cast<const unsigned char*>(t.data())), n_(t.size()), lower_(static_cast<unsigned char>(lower)) {}
  size_t next(size_t from) {
    if (from >= block_ && from < block_ + 16) {
      unsigned m = mask_ & (~0u << (from - block_));
      if (m) return block_ + static_cast<size_t>(__builtin_ctz(m));
      from = block_ + 16;
    }
#if defined(__SSE2__)
    const __m128i fold = _mm_set1_epi8(0x20), want = _mm_set1_epi8(static_cast<char>(lower_));
    for (; from + 16 <= n_; from += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + from));
      unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, fold), want)));
      if (m) {
        block_ = from;
        mask_ = m;
        return from + static_cast<size_t>(__builtin_ctz(m));
      }
    }
#endif
    for (; from < n_; from++)
      if ((p_[from] | 0x20) == lower_) return from;
    return std::string_view::npos;
  }

 private:
  const unsigned char* p_;
  size_t n_;
  unsigned char lower_;
  size_t block_ = std::string_view::npos - 16;  // the last block compared, and the places in it
  unsigned mask_ = 0;
};

}  // namespace

// The text is searched for the term's letters in either case (for a phrase
// its longest word), by the rarest of them; each place found is taken only
// at the start of a run of letters and then judged as findMatches judges
// that word.
size_t countMatches(const QueryTerm& t, bool exact, const DocumentText& doc, size_t limit) {
  size_t j = 0;
  if (t.kind == QueryTerm::Kind::Phrase)
    for (size_t k = 1; k < t.words.size(); k++)
      if (t.words[k].size() > t.words[j].size()) j = k;
  const std::string& word = t.words[j];
  // A key weighs only its first letters: look for up to seven of them.
  const size_t needle = t.kind == QueryTerm::Kind::Phrase || exact ? word.size() : std::min<size_t>(word.size(), 7);
  const size_t anchor = rarestLetter(word, needle);
  const double weight = str2dbl(word.c_str());
  const std::string_view f = doc.text;
  LetterSearch search(f, word[anchor]);
  size_t n = 0;
  for (size_t from = anchor; from < f.size();) {
    size_t q = search.next(from);
    if (q == std::string_view::npos) break;
    from = q + 1;
    size_t s = q - anchor;
    if (s + needle > f.size() || (s > 0 && letterAt(f, s - 1))) continue;
    size_t i = 0;
    while (i < needle && (f[s + i] | 0x20) == word[i]) i++;
    if (i < needle) continue;
    size_t e = runEnd(f, s);
    from = e + anchor;
    bool match = t.kind == QueryTerm::Kind::Phrase ? isWord(f, s, e, word) && phraseAround(t, f, j, s, e)
                                                   : runMatchesTerm(t, exact, doc, s, e, weight);
    if (match && ++n == limit) break;
  }
  return n;
}
