#include <algorithm>

#include "ops.h"
#include "query.h"

namespace {

// The word is one key with `key`: equal in the first seven letters, then
// by the weight, which looks at the eighth only (as runMatchesTerm has it).
bool sameKey(std::string_view word, const std::string& key) {
  if (key.size() < 8 || word.size() < 8) return word == key;
  if (word.compare(0, 7, key, 0, 7) != 0) return false;
  return str2dbl(std::string(word.substr(0, 8)).c_str()) == str2dbl(key.substr(0, 8).c_str());
}

// Adds a list's postings into the sum of `out` (both by document, ascending).
bool addList(ExactList list, ExactAnswer* out, std::string* error) {
  std::vector<uint32_t> docs, tf;
  ExactPosting p;
  size_t i = 0;
  while (list.next(&p)) {
    for (; i < out->docs.size() && out->docs[i] < p.doc; i++) {
      docs.push_back(out->docs[i]);
      tf.push_back(out->tf[i]);
    }
    uint32_t f = p.tf;
    if (i < out->docs.size() && out->docs[i] == p.doc) f += out->tf[i++];
    docs.push_back(p.doc);
    tf.push_back(f);
  }
  if (list.failed()) {
    *error = list.error();
    return false;
  }
  for (; i < out->docs.size(); i++) {
    docs.push_back(out->docs[i]);
    tf.push_back(out->tf[i]);
  }
  out->docs.swap(docs);
  out->tf.swap(tf);
  return true;
}

bool addWords(const ExactReader& ix, const std::vector<std::string>& words, ExactAnswer* out, std::string* error) {
  for (const std::string& w : words) {
    ExactList l;
    if (!ix.list(w, &l, error)) return false;
    if (out->docs.empty()) {  // the first list as it is
      ExactPosting p;
      while (l.next(&p)) {
        out->docs.push_back(p.doc);
        out->tf.push_back(p.tf);
      }
      if (l.failed()) {
        *error = l.error();
        return false;
      }
      continue;
    }
    if (!addList(l, out, error)) return false;
  }
  return true;
}

// The places where the phrase's words stand one after another: per
// document holding them all, the number of those places.
bool phrase(const QueryTerm& t, const ExactReader& ix, ExactAnswer* out, std::string* error) {
  const size_t n = t.words.size();
  std::vector<ExactList> lists(n);
  for (size_t i = 0; i < n; i++)
    if (!ix.list(t.words[i], &lists[i], error)) return false;
  std::vector<ExactPosting> at(n);
  std::vector<std::vector<uint32_t>> ords(n);
  for (size_t i = 0; i < n; i++)
    if (!lists[i].next(&at[i], &ords[i])) goto end;
  for (;;) {
    // Every list on the greatest document among them.
    uint32_t doc = 0;
    for (size_t i = 0; i < n; i++) doc = std::max(doc, at[i].doc);
    bool same = true;
    for (size_t i = 0; i < n; i++) {
      while (at[i].doc < doc)
        if (!lists[i].next(&at[i], &ords[i])) goto end;
      same = same && at[i].doc == doc;
    }
    if (!same) continue;
    // Places p with word i at p + i, for each i: a walk over the first
    // word's ordinals, each other list's cursor moving forward only.
    uint32_t count = 0;
    std::vector<size_t> k(n, 0);
    for (uint32_t p : ords[0]) {
      bool all = true;
      for (size_t i = 1; i < n && all; i++) {
        const uint32_t want = p + static_cast<uint32_t>(i);
        while (k[i] < ords[i].size() && ords[i][k[i]] < want) k[i]++;
        all = k[i] < ords[i].size() && ords[i][k[i]] == want;
      }
      count += all;
    }
    if (count) {
      out->docs.push_back(doc);
      out->tf.push_back(count);
    }
    if (!lists[0].next(&at[0], &ords[0])) goto end;
  }
end:
  for (const ExactList& l : lists)
    if (l.failed()) {
      *error = l.error();
      return false;
    }
  return true;
}

}  // namespace

bool exactAnswer(const QueryTerm& t, bool exact, const ExactReader& ix, ExactAnswer* out, std::string* error) {
  *out = ExactAnswer();
  std::vector<std::string> words;
  const std::string& first = t.words[0];
  switch (t.kind) {
    case QueryTerm::Kind::Word:
      if (exact || first.size() < 8) {
        words.push_back(first);
      } else {
        if (!ix.wordsWithPrefix(first.substr(0, 7), &words, error)) return false;
        std::erase_if(words, [&](const std::string& w) { return !sameKey(w, first); });
      }
      break;
    case QueryTerm::Kind::Prefix:
      if (!ix.wordsWithPrefix(exact || first.size() < 8 ? first : first.substr(0, 7), &words, error)) return false;
      if (!exact && first.size() >= 8) std::erase_if(words, [&](const std::string& w) { return !sameKey(w, first); });
      break;
    case QueryTerm::Kind::Phrase:
      // A word that is common in lower case is in the index only where it
      // stood capitalized: such a phrase is looked for in the text.
      for (bool indexed : t.indexed)
        if (!indexed) return true;
      out->known = true;
      return phrase(t, ix, out, error);
  }
  out->known = true;
  return addWords(ix, words, out, error);
}

uint32_t ExactAnswer::at(uint32_t doc, size_t* cursor) const {
  size_t& i = *cursor;
  while (i < docs.size() && docs[i] < doc) i++;
  return i < docs.size() && docs[i] == doc ? tf[i] : 0;
}
