#include <cstring>

#include "ops.h"
#include "query.h"

namespace {

// The word was indexed when its document was inserted: it is no common
// word as read (the test comes before lower-casing).
bool indexedAsRead(const std::string& text, size_t s, size_t e) {
  char w[WORD_SIZE];
  size_t n = std::min<size_t>(e - s, WORD_SIZE - 1);
  memcpy(w, text.data() + s, n);
  w[n] = '\0';
  return !iscommon(w);
}

// The word is one key with `key` (of weight `weight`): equal in the first
// seven letters, then by the weight, which looks at the eighth only.
bool sameKey(std::string_view word, const std::string& key, double weight) {
  if (key.size() < 8 || word.size() < 8) return word == key;
  if (word.compare(0, 7, key, 0, 7) != 0) return false;
  std::string w(word.substr(0, 8));
  return str2dbl(w.c_str()) == weight;
}

}  // namespace

bool runMatchesTerm(const QueryTerm& t, bool exact, const DocumentText& doc, size_t s, size_t e, double weight) {
  std::string_view w(doc.folded.data() + s, std::min<size_t>(e - s, WORD_SIZE - 1));
  const std::string& first = t.words[0];
  if (t.kind == QueryTerm::Kind::Word) {
    if (exact) return w == first;
    return sameKey(w, first, weight) && indexedAsRead(doc.text, s, e);
  }
  bool begins = w.size() >= first.size() && w.compare(0, first.size(), first) == 0;
  bool match = exact || first.size() < 8 ? begins : sameKey(w, first, weight);
  return match && (exact || indexedAsRead(doc.text, s, e));
}

