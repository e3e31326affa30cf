#include <cstring>

#include "isLetter.h"
#include "ops.h"
#include "query.h"

namespace {

bool allLetters(std::string_view s) {
  for (char c : s)
    if (!isLetter(static_cast<unsigned char>(c))) return false;
  return !s.empty();
}

std::string lower(std::string_view s) {
  std::string l(s);
  for (char& c : l)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return l;
}

bool common(std::string_view s) { return iscommon(std::string(s).c_str()); }

// The reason a piece of a term is not a word, with the words the scanner
// would cut from it as the thing to try.
std::string notLetters(std::string_view piece) {
  std::string reason = std::string(piece) + ": a word is letters A-Z only";
  std::string cut = scannerWords(piece);
  if (!cut.empty()) reason += "; try \"" + cut + "\"";
  return reason;
}

// The blank-separated pieces of an argument.
std::vector<std::string_view> pieces(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && strchr(" \t\n\r\f\v", s[i]) && s[i]) i++;
    size_t j = i;
    while (j < s.size() && !(strchr(" \t\n\r\f\v", s[j]) && s[j])) j++;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// One argument as a term; false with *error on a usage error, true with
// term->words empty when the term was a common word that is dropped.
bool parseTerm(const std::string& arg, QueryTerm* term, std::string* error, std::vector<std::string>* notes) {
  term->typed = arg;
  std::string_view s = arg;
  if (s.size() > 1 && s[0] == '-') {
    term->negated = true;
    s.remove_prefix(1);
  }
  std::vector<std::string_view> ws = pieces(s);
  if (ws.empty()) {
    *error = "\"" + arg + "\": an empty term";
    return false;
  }
  if (ws.size() > 1) {
    term->kind = QueryTerm::Kind::Phrase;
    bool anyIndexed = false;
    for (std::string_view w : ws) {
      if (!allLetters(w)) {
        *error = std::strchr(std::string(w).c_str(), '*')
                     ? "\"" + std::string(s) + "\": a phrase holds whole words; a star ends a word outside quotes"
                     : notLetters(w);
        return false;
      }
      if (w.size() >= WORD_SIZE) {
        *error = std::string(w) + ": a word is at most " + std::to_string(WORD_SIZE - 1) + " letters";
        return false;
      }
      term->words.push_back(lower(w));
      term->indexed.push_back(!common(term->words.back()));
      anyIndexed = anyIndexed || term->indexed.back();
    }
    if (!anyIndexed) {
      *error = "\"" + std::string(s) + "\": every word of the phrase is a common word, and common words are not indexed";
      return false;
    }
    return true;
  }
  std::string_view w = ws[0];
  if (w.size() > 1 && w.back() == '*') {
    term->kind = QueryTerm::Kind::Prefix;
    w.remove_suffix(1);
  }
  if (!allLetters(w)) {
    if (w.find('*') != std::string_view::npos)
      *error = std::string(s) + ": a star stands only at the end of a word, after at least one letter";
    else
      *error = notLetters(w);
    return false;
  }
  if (w.size() >= WORD_SIZE) {
    *error = std::string(w) + ": a word is at most " + std::to_string(WORD_SIZE - 1) + " letters";
    return false;
  }
  // A common word as typed is what the index never holds: it goes, as the
  // interactive search refuses it. A prefix holds every word it begins.
  if (term->kind == QueryTerm::Kind::Word && common(w)) {
    notes->push_back(std::string(w) + ": a common word, not indexed; left out of the query");
    return true;
  }
  term->words.push_back(lower(w));
  term->indexed.push_back(true);
  return true;
}

}  // namespace

std::string scannerWords(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !isLetter(static_cast<unsigned char>(text[i]))) i++;
    size_t j = i;
    while (j < text.size() && isLetter(static_cast<unsigned char>(text[j]))) j++;
    if (j > i) {
      if (!out.empty()) out += ' ';
      out.append(text.substr(i, j - i));
    }
    i = j;
  }
  return out;
}

bool parseQuery(const std::vector<std::string>& args, bool exact, Query* query, std::string* error,
                std::vector<std::string>* notes) {
  query->clauses.clear();
  query->exact = exact;
  bool joinNext = false;  // the last argument was OR
  bool lastDropped = false;
  for (size_t i = 0; i < args.size(); i++) {
    if (args[i] == "OR") {
      if (i == 0 || i + 1 == args.size() || joinNext) {
        *error = "OR stands between two terms";
        return false;
      }
      joinNext = true;
      continue;
    }
    QueryTerm term;
    if (!parseTerm(args[i], &term, error, notes)) return false;
    bool dropped = term.words.empty();
    if (joinNext && (term.negated || (!query->clauses.empty() && query->clauses.back()[0].negated))) {
      *error = "OR joins two terms without a minus";
      return false;
    }
    if (dropped) {
      // A common word joined by OR leaves the other side standing alone.
      lastDropped = !joinNext;
      joinNext = false;
      continue;
    }
    if (joinNext && !lastDropped && !query->clauses.empty())
      query->clauses.back().push_back(std::move(term));
    else
      query->clauses.push_back({std::move(term)});
    lastDropped = false;
    joinNext = false;
  }
  if (query->clauses.empty()) {
    *error = "no word left to search for";
    return false;
  }
  bool positive = false;
  for (const auto& clause : query->clauses) positive = positive || !clause[0].negated;
  if (!positive) {
    *error = "a query needs a term without a minus";
    return false;
  }
  return true;
}
