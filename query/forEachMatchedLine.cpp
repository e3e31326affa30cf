#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "query.h"
#include "wordCutter.h"

namespace {

size_t countNewlines(const char* p, size_t n) {
  size_t count = 0, i = 0;
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    count += static_cast<size_t>(__builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl)))));
  }
#endif
  for (; i < n; i++) count += p[i] == '\n';
  return count;
}

}  // namespace

// The terms' matches are found a chunk of the text at a time, each term's
// in the order of their starts, then merged; the lines are counted from
// one match to the next and through each chunk while it is at hand, so the
// text is passed once, in place. A word a match covers again (two terms,
// or phrases that overlap) is taken once. With the terms' counts, the pass
// ends once each term's matches are found.
void forEachMatchedLine(const Query& q, const DocumentText& doc, const std::function<bool(const MatchedLine&)>& line,
                        const std::vector<uint64_t>* counts) {
  std::vector<MatchScanner> scanners;
  std::vector<uint64_t> left;  // per scanner: the matches it has still to find, or kUncounted
  for (size_t k = 0; k < q.terms.size(); k++) {
    const uint64_t c = counts ? (*counts)[k] : kUncounted;
    if (q.terms[k].negated || c == 0) continue;
    scanners.emplace_back(q.terms[k], q.rule, doc, true);
    left.push_back(c);
  }
  const std::string_view t = doc.text;
  TextPass pass(doc);
  size_t counted = 0, number = 1, lineStart = 0;  // the newlines before `counted`; where its line starts
  size_t marked = 0;                              // the words before this are taken
  MatchedLine cur;
  bool open = false;
  auto countTo = [&](size_t to) {
    if (to <= counted) return;
    if (size_t k = countNewlines(t.data() + counted, to - counted)) {
      number += k;
      lineStart = static_cast<size_t>(static_cast<const char*>(memrchr(t.data() + counted, '\n', to - counted)) - t.data()) + 1;
    }
    counted = to;
  };
  // The word [s, e) begins a line of its own: the line before goes out.
  auto newLine = [&](size_t s, size_t e) {
    if (open && !line(cur)) return false;
    countTo(s);
    const void* nl = memchr(t.data() + s, '\n', t.size() - s);
    cur.number = number;
    cur.start = lineStart;
    cur.end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - t.data()) : t.size();
    cur.words.assign(1, Match{s, e});
    open = true;
    return true;
  };
  auto take = [&](size_t s, size_t e) {
    if (s < marked) return true;
    marked = e;
    if (open && s < cur.end) {
      cur.words.push_back({s, e});
      return true;
    }
    return newLine(s, e);
  };
  std::vector<Match> found;
  const bool phrases = std::any_of(q.terms.begin(), q.terms.end(),
                                   [](const QueryTerm& t) { return t.kind == QueryTerm::Kind::Phrase; });
  for (size_t at = 0; at < t.size(); at += TextPass::kChunk) {
    found.clear();
    Match m;
    bool more = false;  // a scanner may find more after this chunk
    for (size_t k = 0; k < scanners.size(); k++) {
      while (left[k] != 0 && scanners[k].next(&m, at + TextPass::kChunk)) {
        found.push_back(m);
        if (left[k] != kUncounted) left[k]--;
      }
      more = more || left[k] != 0;
    }
    std::sort(found.begin(), found.end(), [](const Match& a, const Match& b) { return a.start < b.start; });
    for (const Match& f : found) {
      // Each word of the match, its whole run of letters: a word's match is
      // its run; a phrase's holds its words with what is not letters
      // between them.
      if (!phrases) {
        if (!take(f.start, f.end)) return;
        continue;
      }
      WordCutter words(t.substr(f.start, f.end - f.start), f.start);
      for (CutWord w; words.nextWord(&w);)
        if (!take(static_cast<size_t>(w.start), static_cast<size_t>(w.end))) return;
    }
    // A line that ends in the chunk has all its matches: it goes out while
    // its text is at hand, and the lines are counted through the chunk.
    if (open && (cur.end < at + TextPass::kChunk || !more)) {
      if (!line(cur)) return;
      open = false;
    }
    if (!more) return;
    countTo(std::min(t.size(), at + TextPass::kChunk));
    pass.at(at + TextPass::kChunk);
  }
  if (open) line(cur);
}
