#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "isLetter.h"
#include "ops.h"
#include "query.h"
#include "wordCutter.h"

namespace {

bool letterAt(std::string_view t, size_t i) { return i < t.size() && isLetter(static_cast<unsigned char>(t[i])); }

size_t runEnd(std::string_view t, size_t i) {
  while (letterAt(t, i)) i++;
  return i;
}

// The run [s, e), as the scanner hands it over (keptLetters), is `word` in
// either case. A letter ORed with 0x20 is its lower case, and only a
// letter's two cases give a letter so.
bool isWord(std::string_view t, size_t s, size_t e, const std::string& word) {
  if (keptLetters(e - s) != word.size()) return false;
  for (size_t i = 0; i < word.size(); i++)
    if ((t[s + i] | 0x20) != word[i]) return false;
  return true;
}

// The phrase stands with its word j on the run [s, e): *first receives the
// start of its first word, *last the end of its last.
bool phraseAround(const QueryTerm& t, std::string_view f, size_t j, size_t s, size_t e, size_t* first, size_t* last) {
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
  *first = at;
  at = e;
  for (size_t k = j + 1; k < t.words.size(); k++) {  // and after
    while (at < f.size() && !letterAt(f, at)) at++;
    if (at == f.size()) return false;
    size_t end = runEnd(f, at);
    if (!isWord(f, at, end, t.words[k])) return false;
    at = end;
  }
  *last = at;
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

}  // namespace

MatchScanner::MatchScanner(const QueryTerm& t, MatchRule rule, const DocumentText& doc, bool byStart)
    : t_(t), rule_(rule), f_(doc.text), block_(std::string_view::npos - 16) {
  if (t.kind == QueryTerm::Kind::Phrase && !byStart)
    for (size_t k = 1; k < t.words.size(); k++)
      if (t.words[k].size() > t.words[j_].size()) j_ = k;
  const std::string& word = t.words[j_];
  // A key weighs only its first letters: matching keys, look for up to
  // seven of them; else for the whole word (or prefix).
  needle_ = t.kind == QueryTerm::Kind::Phrase || rule == MatchRule::Words ? word.size() : std::min<size_t>(word.size(), 7);
  anchor_ = rarestLetter(word, needle_);
  lower_ = static_cast<unsigned char>(word[anchor_]);
  weight_ = str2dbl(word.c_str());
  from_ = anchor_;
}

// The next place in [from, end) of the anchor letter in either case, in
// one pass over the text: a byte ORed with 0x20 is the lower-case letter
// only when it is that letter in either case. Sixteen bytes are compared at
// a time where the processor has the instructions; the places found in a
// block are kept until they are passed.
inline size_t MatchScanner::find(size_t from, size_t end) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(f_.data());
  const size_t n = f_.size();
  const unsigned char lower = lower_;
  end = std::min(end, n);
  if (from >= end) return std::string_view::npos;
  if (from >= block_ && from < block_ + 16) {
    unsigned m = mask_ & (~0u << (from - block_));
    if (m) {
      size_t q = block_ + static_cast<size_t>(__builtin_ctz(m));
      return q < end ? q : std::string_view::npos;
    }
    from = block_ + 16;
  }
#if defined(__SSE2__)
  const __m128i fold = _mm_set1_epi8(0x20), want = _mm_set1_epi8(static_cast<char>(lower));
  for (; from < end && from + 16 <= n; from += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, fold), want)));
    if (m) {
      block_ = from;
      mask_ = m;
      size_t q = from + static_cast<size_t>(__builtin_ctz(m));
      return q < end ? q : std::string_view::npos;
    }
  }
#endif
  for (; from < end; from++)
    if ((p[from] | 0x20) == lower) return from;
  return std::string_view::npos;
}

// Each place of the anchor letter is taken only where the anchor word can
// begin a run of letters, and then judged as the scanner cuts that run.
bool MatchScanner::next(Match* m, size_t before) {
  const std::string& word = t_.words[j_];
  const size_t end = before > f_.size() - std::min(f_.size(), anchor_) ? f_.size() : before + anchor_;
  for (;;) {
    size_t q = find(from_, end);
    if (q == std::string_view::npos) {
      from_ = std::max(from_, std::min(end, f_.size()));
      return false;
    }
    from_ = q + 1;
    size_t s = q - anchor_;
    if (s + needle_ > f_.size() || (s > 0 && letterAt(f_, s - 1))) continue;
    size_t i = 0;
    while (i < needle_ && (f_[s + i] | 0x20) == word[i]) i++;
    if (i < needle_) continue;
    size_t e = runEnd(f_, s);
    from_ = e + anchor_;
    if (t_.kind == QueryTerm::Kind::Phrase) {
      if (isWord(f_, s, e, word) && phraseAround(t_, f_, j_, s, e, &m->start, &m->end)) return true;
    } else if (runMatchesTerm(t_, rule_, f_, s, e, weight_)) {
      m->start = s;
      m->end = e;
      return true;
    }
  }
}

size_t countMatches(const QueryTerm& t, MatchRule rule, const DocumentText& doc, size_t limit) {
  MatchScanner scanner(t, rule, doc, false);
  TextPass pass(doc);
  size_t n = 0;
  Match m;
  for (size_t at = 0; at < doc.text.size(); at += TextPass::kChunk) {
    while (scanner.next(&m, at + TextPass::kChunk))
      if (++n == limit) return n;
    pass.at(at + TextPass::kChunk);
  }
  return n;
}
