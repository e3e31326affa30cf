#include <cstring>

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

// The next place at or after `from` of a letter in either case: two byte
// searches, each kept until it is passed.
class LetterSearch {
 public:
  LetterSearch(std::string_view t, char lower) : t_(t), lower_(lower), upper_(static_cast<char>(lower - 32)) {}
  size_t next(size_t from) {
    if (from >= t_.size()) return std::string_view::npos;
    if (lo_ < from || lo_ == kUnknown) lo_ = find(lower_, from);
    if (up_ < from || up_ == kUnknown) up_ = find(upper_, from);
    return std::min(lo_, up_);
  }

 private:
  static constexpr size_t kUnknown = std::string_view::npos - 1;
  size_t find(char c, size_t from) const {
    const void* p = memchr(t_.data() + from, c, t_.size() - from);
    return p ? static_cast<size_t>(static_cast<const char*>(p) - t_.data()) : std::string_view::npos;
  }
  std::string_view t_;
  char lower_, upper_;
  size_t lo_ = kUnknown, up_ = kUnknown;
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
