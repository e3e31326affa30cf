#include <cstring>

#include "ops.h"
#include "query.h"

namespace {

// The word was indexed when its document was inserted: it is no common
// word as read (the test comes before lower-casing).
bool indexedAsRead(std::string_view typed) {
  char w[WORD_SIZE];
  memcpy(w, typed.data(), typed.size());
  w[typed.size()] = '\0';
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

TermMatches findMatches(const QueryTerm& term, bool exact, const DocumentText& doc) {
  TermMatches m;
  const std::string& first = term.words[0];
  const double weight = str2dbl(first.c_str());
  const size_t n = doc.words.size();
  switch (term.kind) {
    case QueryTerm::Kind::Word:
      for (size_t i = 0; i < n; i++) {
        std::string_view w = doc.word(i);
        if (exact ? w == first : sameKey(w, first, weight) && indexedAsRead(doc.typed(i)))
          m.at.push_back(static_cast<uint32_t>(i));
      }
      break;
    case QueryTerm::Kind::Prefix:
      for (size_t i = 0; i < n; i++) {
        std::string_view w = doc.word(i);
        bool begins = w.size() >= first.size() && w.compare(0, first.size(), first) == 0;
        bool match = exact || first.size() < 8 ? begins : sameKey(w, first, weight);
        if (match && (exact || indexedAsRead(doc.typed(i)))) m.at.push_back(static_cast<uint32_t>(i));
      }
      break;
    case QueryTerm::Kind::Phrase: {
      const size_t k = term.words.size();
      m.span = static_cast<uint32_t>(k);
      for (size_t i = 0; i + k <= n; i++) {
        size_t j = 0;
        while (j < k && doc.word(i + j) == term.words[j]) j++;
        if (j == k) m.at.push_back(static_cast<uint32_t>(i));
      }
      break;
    }
  }
  return m;
}
