#include <cstring>

#include "ops.h"
#include "query.h"
#include "wordCutter.h"

namespace {

// The word was indexed when its document was inserted: it is no common
// word as read (the test comes before lower-casing).
bool indexedAsRead(const char* typed, size_t n) {
  char w[WORD_SIZE];
  memcpy(w, typed, n);
  w[n] = '\0';
  return !iscommon(w);
}

}  // namespace

bool sameKey(std::string_view word, const std::string& key, double weight) {
  if (key.size() < 8 || word.size() < 8) return word == key;
  if (word.compare(0, 7, key, 0, 7) != 0) return false;
  std::string w(word.substr(0, 8));
  return str2dbl(w.c_str()) == weight;
}

bool runMatchesTerm(const QueryTerm& t, MatchRule rule, std::string_view text, size_t s, size_t e, double weight) {
  // The word as the scanner hands it over, lower-cased.
  const size_t n = keptLetters(e - s);
  char lowered[WORD_SIZE];
  for (size_t i = 0; i < n; i++) lowered[i] = static_cast<char>(text[s + i] | 0x20);
  lowered[n] = '\0';
  const std::string_view w(lowered, n);
  const std::string& first = t.words[0];
  if (rule == MatchRule::Words) {
    // A word term is no common word (the parser dropped those); a common
    // word of the text never matches a prefix either: it is never indexed.
    if (t.kind == QueryTerm::Kind::Word) return w == first;
    return w.size() >= first.size() && w.compare(0, first.size(), first) == 0 && !iscommon(lowered);
  }
  if (t.kind == QueryTerm::Kind::Word) return sameKey(w, first, weight) && indexedAsRead(text.data() + s, n);
  bool begins = w.size() >= first.size() && w.compare(0, first.size(), first) == 0;
  bool match = first.size() < 8 ? begins : sameKey(w, first, weight);
  return match && indexedAsRead(text.data() + s, n);
}
