/*
 * Finds a term's matches as rising indexes into doc.words, not byte offsets.
 */
#include "ops.h"
#include "query.h"

TermMatches findMatches(const QueryTerm& term, bool exact, const DocumentText& doc) {
  TermMatches m;
  const size_t n = doc.words.size();
  if (term.kind != QueryTerm::Kind::Phrase) {
    const double weight = str2dbl(term.words[0].c_str());
    for (size_t i = 0; i < n; i++) {
      const TextWord& w = doc.words[i];
      if (runMatchesTerm(term, exact, doc, w.start, w.start + w.length, weight)) m.at.push_back(static_cast<size_t>(i));
    }
    return m;
  }
  const size_t k = term.words.size();
  m.span = static_cast<size_t>(k);
  // Written as a sum because n - k would wrap when the phrase has more words than the text.
  // Matches may overlap: "a a" in "a a a" gives 0 and 1.
  for (size_t i = 0; i + k <= n; i++) {
    size_t j = 0;
    while (j < k && doc.word(i + j) == term.words[j]) j++;
    if (j == k) m.at.push_back(static_cast<size_t>(i));
  }
  return m;
}
