#include <cstring>

#include "isLetter.h"
#include "ops.h"
#include "query.h"

namespace {

bool letterAt(const std::string& t, size_t i) { return i < t.size() && isLetter(static_cast<unsigned char>(t[i])); }

// The end of the run of letters that begins at i.
size_t runEnd(const std::string& t, size_t i) {
  while (letterAt(t, i)) i++;
  return i;
}

// The word the scanner hands over for the run [s, e): at most
// WORD_SIZE - 1 letters.
std::string_view scanned(const std::string& folded, size_t s, size_t e) {
  return {folded.data() + s, std::min<size_t>(e - s, WORD_SIZE - 1)};
}

// The phrase stands with its word j on the run [s, e).
bool phraseAround(const QueryTerm& t, const DocumentText& doc, size_t j, size_t s, size_t e) {
  const std::string& f = doc.folded;
  size_t at = s;
  for (size_t k = j; k-- > 0;) {  // the words before, backwards
    size_t p = at;
    while (p > 0 && !letterAt(f, p - 1)) p--;
    if (p == 0) return false;
    size_t end = p;
    while (p > 0 && letterAt(f, p - 1)) p--;
    if (scanned(f, p, end) != t.words[k]) return false;
    at = p;
  }
  at = e;
  for (size_t k = j + 1; k < t.words.size(); k++) {  // and after
    while (at < f.size() && !letterAt(f, at)) at++;
    if (at == f.size()) return false;
    size_t end = runEnd(f, at);
    if (scanned(f, at, end) != t.words[k]) return false;
    at = end;
  }
  return true;
}

}  // namespace

// The folded text is searched for the term's letters (for a phrase its
// longest word); each place found is taken only at the start of a run of
// letters and then judged as findMatches judges that word.
size_t countMatches(const QueryTerm& t, bool exact, const DocumentText& doc, size_t limit) {
  size_t j = 0;
  if (t.kind == QueryTerm::Kind::Phrase)
    for (size_t k = 1; k < t.words.size(); k++)
      if (t.words[k].size() > t.words[j].size()) j = k;
  const std::string& word = t.words[j];
  // A key weighs only its first letters: search for up to seven of them.
  size_t needle = t.kind == QueryTerm::Kind::Phrase || exact ? word.size() : std::min<size_t>(word.size(), 7);
  const double weight = str2dbl(word.c_str());
  const std::string& f = doc.folded;
  size_t n = 0;
  for (size_t at = 0; at + needle <= f.size();) {
    const void* hit = memmem(f.data() + at, f.size() - at, word.data(), needle);
    if (!hit) break;
    size_t s = static_cast<size_t>(static_cast<const char*>(hit) - f.data());
    at = s + 1;
    if (s > 0 && letterAt(f, s - 1)) continue;
    size_t e = runEnd(f, s);
    at = e;
    bool match = t.kind == QueryTerm::Kind::Phrase
                     ? scanned(f, s, e) == word && phraseAround(t, doc, j, s, e)
                     : runMatchesTerm(t, exact, doc, s, e, weight);
    if (match && ++n == limit) break;
  }
  return n;
}
