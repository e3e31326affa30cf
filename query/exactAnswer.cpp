#include <algorithm>

#include "ops.h"
#include "query.h"

namespace {

// The weight of a key as sameKey compares it: that of its first eight letters.
double keyWeightOf(const std::string& key) { return key.size() < 8 ? 0 : str2dbl(key.substr(0, 8).c_str()); }

bool common(std::string_view w) { return iscommon(std::string(w).c_str()) != 0; }

bool failedList(const ExactList& l, std::string* error) {
  if (!l.failed()) return false;
  *error = l.error();
  return true;
}

// The postings of the words' lists summed by document, into numbers of
// EXACTFILE's documents: one list as it is; several added up in a table
// by document number, so that a prefix of many words costs its postings.
bool addWords(const ExactReader& ix, const std::vector<std::string>& words, std::vector<uint32_t>* docs,
              std::vector<uint32_t>* tf, std::string* error) {
  std::vector<ExactList> lists(words.size());
  for (size_t i = 0; i < words.size(); i++)
    if (!ix.list(words[i], &lists[i], error)) return false;
  std::erase_if(lists, [](const ExactList& l) { return l.empty(); });
  ExactPosting p;
  if (lists.size() == 1) {
    while (lists[0].next(&p)) {
      docs->push_back(p.doc);
      tf->push_back(p.tf);
    }
    return !failedList(lists[0], error);
  }
  if (lists.empty()) return true;
  std::vector<uint32_t> sum(ix.documents().size(), 0);
  for (ExactList& l : lists) {
    while (l.next(&p)) sum[p.doc] = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{sum[p.doc]} + p.tf, UINT32_MAX));
    if (failedList(l, error)) return false;
  }
  for (uint32_t n = 0; n < sum.size(); n++)
    if (sum[n]) {
      docs->push_back(n);
      tf->push_back(sum[n]);
    }
  return true;
}

// The places where the phrase's words stand one after another: per
// document holding them all, the number of those places.
bool phrase(const QueryTerm& t, const ExactReader& ix, std::vector<uint32_t>* docs, std::vector<uint32_t>* tf,
            std::string* error) {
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
      docs->push_back(doc);
      tf->push_back(count);
    }
    if (!lists[0].next(&at[0], &ords[0])) goto end;
  }
end:
  for (const ExactList& l : lists)
    if (failedList(l, error)) return false;
  return true;
}

// The words of a word or prefix term as the rule matches them: a word
// itself, or (by key) every word of its key; a prefix's words that begin
// with it (under Words no common word, which is indexed only where it
// stood capitalized; by key a key's words past the eighth letter).
bool termWords(const QueryTerm& t, MatchRule rule, const ExactReader& ix, std::vector<std::string>* words,
               std::string* error) {
  const std::string& first = t.words[0];
  const bool keys = rule == MatchRule::Keys && first.size() >= 8;
  if (t.kind == QueryTerm::Kind::Word && !keys) {
    words->push_back(first);
    return true;
  }
  if (!ix.wordsWithPrefix(keys ? std::string_view(first).substr(0, 7) : std::string_view(first), words, error))
    return false;
  if (keys) {
    const double weight = keyWeightOf(first);
    std::erase_if(*words, [&](const std::string& w) { return !sameKey(w, first, weight); });
  }
  if (rule == MatchRule::Words) std::erase_if(*words, [](const std::string& w) { return common(w); });
  return true;
}

}  // namespace

bool exactAnswer(const QueryTerm& t, MatchRule rule, const ExactReader& ix, ExactAnswer* out, std::string* error) {
  *out = ExactAnswer();
  std::vector<uint32_t> docs;
  if (t.kind == QueryTerm::Kind::Phrase) {
    for (bool indexed : t.indexed)
      if (!indexed) return true;
    if (!phrase(t, ix, &docs, &out->tf, error)) return false;
  } else {
    std::vector<std::string> words;
    if (!termWords(t, rule, ix, &words, error) || !addWords(ix, words, &docs, &out->tf, error)) return false;
  }
  out->known = true;
  const ExactDocuments& held = ix.documents();
  out->docs.resize(docs.size());
  for (size_t i = 0; i < docs.size(); i++) out->docs[i] = held.offset(docs[i]);
  return true;
}

bool exactWordsOfKey(const std::string& word, MatchRule rule, const ExactReader& ix, size_t most,
                     std::vector<std::string>* words, std::string* error) {
  words->clear();
  std::vector<std::string> all;
  if (!ix.wordsWithPrefix(std::string_view(word).substr(0, 7), &all, error)) return false;
  const double weight = keyWeightOf(word);
  for (const std::string& w : all) {
    if (words->size() == most) break;
    if (w.size() < 8 || !sameKey(w, word, weight) || (rule == MatchRule::Words && common(w))) continue;
    ExactList l;
    ExactPosting p;
    if (!ix.list(w, &l, error)) return false;
    const bool held = l.next(&p);  // not only in an insertion that did not finish
    if (failedList(l, error)) return false;
    if (held) words->push_back(w);
  }
  return true;
}

uint32_t ExactAnswer::at(TEXTPTR doc, size_t* cursor) const {
  size_t& i = *cursor;
  while (i < docs.size() && docs[i] < doc) i++;
  return i < docs.size() && docs[i] == doc ? tf[i] : 0;
}

bool MatchCounts::of(TEXTPTR doc, std::vector<uint64_t>* counts, std::string* error) {
  if (!ix_ || ix_->numberOf(doc) < 0) return false;
  counts->assign(q_.terms.size(), kUncounted);
  for (size_t k = 0; k < q_.terms.size(); k++) {
    const QueryTerm& t = q_.terms[k];
    if (t.negated) continue;
    if (!answers_[k]) {
      auto a = std::make_shared<ExactAnswer>();
      if (!exactAnswer(t, q_.rule, *ix_, a.get(), error)) return false;
      answers_[k] = std::move(a);
    }
    const ExactAnswer& a = *answers_[k];
    if (!a.known) continue;
    auto it = std::lower_bound(a.docs.begin(), a.docs.end(), doc);
    (*counts)[k] = it != a.docs.end() && *it == doc ? a.tf[static_cast<size_t>(it - a.docs.begin())] : 0;
  }
  return true;
}
