#include <algorithm>

#include "ops.h"
#include "query.h"
#include "wordCutter.h"

bool TermDocuments::keyDocs(const std::string& word, DocList* docs) {
  POSTINGSPTR p;
  docs->clear();
  if (!index_.lookup(word, &p)) return false;
  if (p == NOT_FOUND) {
    noteMissing(word);
    return true;
  }
  return index_.postings(p, docs);
}

void TermDocuments::noteMissing(const std::string& w) {
  if (std::find(missing_.begin(), missing_.end(), w) == missing_.end()) missing_.push_back(w);
}

// A word of up to seven letters is the only word of its key, and every
// word under a prefix of up to seven letters begins with it: their lists
// are the answer. Longer words and prefixes share their key with other
// words (the eighth letter counts by its group, the ninth on not at all),
// and a phrase is its words in a row: the text tells.
bool TermDocuments::keyCandidates(const QueryTerm& t, DocList* docs, bool* exact) {
  docs->clear();
  bool ok = true;
  switch (t.kind) {
    case QueryTerm::Kind::Word:
      *exact = rule_ == MatchRule::Keys || t.words[0].size() < 8;
      ok = keyDocs(t.words[0], docs);
      break;
    case QueryTerm::Kind::Prefix: {
      *exact = rule_ == MatchRule::Keys || t.words[0].size() < 8;
      double low, high;
      prefixRange(t.words[0], &low, &high);
      std::vector<POSTINGSPTR> records;
      std::vector<std::string> keys;
      if (!index_.keyRange(low, high, &records, &keys)) {
        ok = false;
        break;
      }
      if (records.empty()) noteMissing(t.words[0] + "*");
      // Matching words, a common word's key (a document indexed under it
      // holds the word in capitals) is no word of the prefix.
      std::vector<DocList> lists;
      for (size_t i = 0; i < records.size() && ok; i++) {
        if (rule_ == MatchRule::Words && iscommon(keys[i].c_str())) continue;
        lists.emplace_back();
        ok = index_.postings(records[i], &lists.back());
      }
      if (ok && !lists.empty()) *docs = uniteLists(lists);
      break;
    }
    case QueryTerm::Kind::Phrase: {
      *exact = false;
      bool first = true;
      for (size_t i = 0; i < t.words.size() && ok; i++) {
        if (!t.indexed[i]) continue;
        DocList d;
        ok = keyDocs(t.words[i], &d);
        *docs = first ? std::move(d) : intersectLists(*docs, d);
        first = false;
      }
      break;
    }
  }
  if (!ok) error_ = index_.error();
  return ok;
}

bool TermDocuments::judgeText(const QueryTerm& t, const DocList& docs, DocList* held, std::vector<uint32_t>* tf) {
  held->clear();
  if (tf) tf->clear();
  std::vector<Verdict> verdicts;
  judgeDocuments(
      docs,
      [&](size_t i, DocumentText& text, Verdict* v) {
        if (!readDocument(docs[i], &text)) {
          v->failed = true;
          return;
        }
        v->count = countMatches(t, rule_, text, tf ? 0 : 1);
        v->holds = v->count > 0;
      },
      &verdicts);
  textsRead_ += static_cast<int64_t>(docs.size());
  // The threads read TEXTFILE in place: a file shortened under them read
  // as zeros, which is damage, whatever the verdicts say.
  if (fptext->shortened(&error_)) return false;
  for (size_t i = 0; i < docs.size(); i++) {
    if (verdicts[i].failed) {
      error_ = "TEXTFILE is damaged: no document at " + std::to_string(docs[i]);
      return false;
    }
    if (!verdicts[i].holds) continue;
    held->push_back(docs[i]);
    if (tf) tf->push_back(static_cast<uint32_t>(std::min<uint64_t>(verdicts[i].count, UINT32_MAX)));
  }
  return true;
}

TermDocuments::Answered* TermDocuments::entryOf(const QueryTerm& t) {
  for (auto& [term, a] : answered_)
    if (term == &t) return &a;
  return nullptr;
}

const ExactAnswer* TermDocuments::answer(const QueryTerm& t) {
  if (!ix_) return nullptr;
  if (const Answered* e = entryOf(t)) return e->answer->known ? e->answer.get() : nullptr;
  auto a = std::make_shared<ExactAnswer>();
  if (!exactAnswer(t, rule_, *ix_, a.get(), &error_)) return nullptr;
  answered_.push_back({&t, Answered{a}});
  return a->known ? a.get() : nullptr;
}

void TermDocuments::split(const DocList& docs, DocList* held, DocList* others) const {
  held->clear();
  others->clear();
  if (complete_) {
    *held = docs;
    return;
  }
  std::vector<int64_t> numbers;
  ix_->numbersOf(docs, &numbers);
  for (size_t i = 0; i < docs.size(); i++) (numbers[i] >= 0 ? held : others)->push_back(docs[i]);
}

// The term's keys looked up (one descent each, every page on the way
// checked), their lists left unread: a word without a key is noted.
bool TermDocuments::lookUpKeys(const QueryTerm& t) {
  if (t.kind == QueryTerm::Kind::Prefix) {
    double low, high;
    prefixRange(t.words[0], &low, &high);
    std::vector<POSTINGSPTR> records;
    if (!index_.keyRange(low, high, &records)) return false;
    if (records.empty()) noteMissing(t.words[0] + "*");
    return true;
  }
  for (size_t i = 0; i < t.words.size(); i++) {
    if (t.kind == QueryTerm::Kind::Phrase && !t.indexed[i]) continue;
    POSTINGSPTR p;
    if (!index_.lookup(t.words[i], &p)) return false;
    if (p == NOT_FOUND) noteMissing(t.words[i]);
  }
  return true;
}

// A term the keys answer exactly (a word or prefix of up to seven letters,
// any under --key) takes their lists, as without EXACTFILE. Any other term
// takes EXACTFILE's answer for the documents it holds: when it holds them
// all, the keys are only looked up (for the note of a missing word), else
// the key lists give the candidates among the others. A word or prefix
// that no document holds, though its key has documents, takes those as
// candidates that are not exact, as without EXACTFILE: the evaluation then
// tells whether they were all looked at, for the note of the key's words.
bool TermDocuments::candidates(const QueryTerm& t, DocList* docs, bool* exact) {
  const bool keysTell = t.kind != QueryTerm::Kind::Phrase && (rule_ == MatchRule::Keys || t.words[0].size() < 8);
  if (!ix_ || keysTell) return keyCandidates(t, docs, exact);
  const ExactAnswer* a = answer(t);
  if (!a) return error_.empty() && keyCandidates(t, docs, exact);
  Answered& entry = *entryOf(t);
  if (complete_ && (!a->docs.empty() || t.kind == QueryTerm::Kind::Phrase)) {
    *docs = a->docs;
    *exact = true;
    entry.alone = true;
    if (lookUpKeys(t)) return true;
    error_ = index_.error();
    return false;
  }
  DocList keyed, held, others;
  bool keyExact;
  if (!keyCandidates(t, &keyed, &keyExact)) return false;
  split(keyed, &held, &others);
  entry.alone = others.empty();
  if (a->docs.empty() && !keyed.empty() && t.kind != QueryTerm::Kind::Phrase) {
    *docs = std::move(keyed);
    *exact = false;
    return true;
  }
  *exact = others.empty() || keyExact;
  *docs = others.empty() ? a->docs : uniteLists({a->docs, others});
  return true;
}

bool TermDocuments::holding(const QueryTerm& t, const DocList& docs, DocList* held, std::vector<uint32_t>* tf) {
  const ExactAnswer* a = answer(t);
  if (!a) {
    if (!error_.empty()) return false;
    if (ix_) {  // a term EXACTFILE cannot answer: every candidate's text
      DocList inExact, others;
      split(docs, &inExact, &others);
      notInExact_ += static_cast<int64_t>(others.size());
    }
    return judgeText(t, docs, held, tf);
  }
  DocList inExact, others;
  split(docs, &inExact, &others);
  DocList fromText;
  std::vector<uint32_t> textTf;
  if (!others.empty()) {
    if (!judgeText(t, others, &fromText, tf ? &textTf : nullptr)) return false;
    notInExact_ += static_cast<int64_t>(others.size());
  }
  // The two kinds merged in document order.
  held->clear();
  if (tf) tf->clear();
  size_t cursor = 0, j = 0;
  for (TEXTPTR d : inExact) {
    for (; j < fromText.size() && fromText[j] < d; j++) {
      held->push_back(fromText[j]);
      if (tf) tf->push_back(textTf[j]);
    }
    if (uint32_t f = a->at(d, &cursor)) {
      held->push_back(d);
      if (tf) tf->push_back(f);
    }
  }
  for (; j < fromText.size(); j++) {
    held->push_back(fromText[j]);
    if (tf) tf->push_back(textTf[j]);
  }
  return true;
}

bool TermDocuments::frequencies(const std::vector<const QueryTerm*>& terms, const std::vector<const DocList*>& lists,
                                const DocList& docs, std::vector<uint32_t>* tf, std::vector<int64_t>* lengths) {
  const size_t n = terms.size();
  tf->assign(docs.size() * n, 0);
  // What EXACTFILE answers: the frequencies of the terms it knows and the
  // lengths of the documents it holds.
  std::vector<int64_t> number(docs.size(), -1);
  std::vector<const ExactAnswer*> known(n, nullptr);
  if (ix_) {
    ix_->numbersOf(docs, &number);
    for (size_t k = 0; k < n; k++) {
      known[k] = answer(*terms[k]);
      if (!known[k] && !error_.empty()) return false;
    }
    const ExactDocuments& held = ix_->documents();
    for (size_t k = 0; k < n; k++) {
      if (!known[k]) continue;
      size_t cursor = 0;
      for (size_t i = 0; i < docs.size(); i++)
        if (number[i] >= 0) (*tf)[i * n + k] = known[k]->at(docs[i], &cursor);
    }
    for (size_t i = 0; i < docs.size(); i++)
      if (number[i] >= 0 && (*lengths)[i] < 0) (*lengths)[i] = held[static_cast<size_t>(number[i])].words;
  }
  // The rest from the text: per document, the terms to count there.
  auto fromText = [&](size_t i, size_t k) { return (number[i] < 0 || !known[k]) && listHolds(*lists[k], docs[i]); };
  DocList rest;
  std::vector<size_t> at;
  for (size_t i = 0; i < docs.size(); i++) {
    bool need = (*lengths)[i] < 0;
    for (size_t k = 0; k < n && !need; k++) need = fromText(i, k);
    if (!need) continue;
    rest.push_back(docs[i]);
    at.push_back(i);
  }
  if (rest.empty()) return true;  // nothing to count: no text to look at
  std::vector<Verdict> verdicts;
  judgeDocuments(
      rest,
      [&](size_t r, DocumentText& text, Verdict* v) {
        const size_t i = at[r];
        const TEXTPTR d = docs[i];
        bool read = false;
        for (size_t k = 0; k < n; k++) {
          if (!fromText(i, k)) continue;
          if (!read && !(read = readDocument(d, &text))) {
            v->failed = true;
            return;
          }
          (*tf)[i * n + k] = static_cast<uint32_t>(std::min<size_t>(countMatches(*terms[k], rule_, text), UINT32_MAX));
        }
        if ((*lengths)[i] < 0) {
          if (!read && !(read = readDocument(d, &text))) {
            v->failed = true;
            return;
          }
          (*lengths)[i] = static_cast<int64_t>(countWords(text));
        }
        v->holds = read;
      },
      &verdicts);
  for (size_t r = 0; r < rest.size(); r++) {
    textsRead_ += verdicts[r].holds;
    notInExact_ += verdicts[r].holds && ix_ && number[at[r]] < 0;
  }
  if (fptext->shortened(&error_)) return false;
  for (size_t r = 0; r < rest.size(); r++)
    if (verdicts[r].failed) {
      error_ = "TEXTFILE is damaged: no document at " + std::to_string(rest[r]);
      return false;
    }
  return true;
}

double TermDocuments::documentFrequency(const QueryTerm& t, const DocList& docs) {
  for (const auto& [term, a] : answered_) {
    if (term != &t || !a.answer->known) continue;
    if (a.alone) return static_cast<double>(a.answer->docs.size());
    DocList held, others;
    split(docs, &held, &others);
    return static_cast<double>(a.answer->docs.size() + others.size());
  }
  return static_cast<double>(docs.size());
}

std::vector<std::shared_ptr<const ExactAnswer>> TermDocuments::answers(const std::vector<QueryTerm>& terms) const {
  std::vector<std::shared_ptr<const ExactAnswer>> out(terms.size());
  for (size_t k = 0; k < terms.size(); k++)
    for (const auto& [term, a] : answered_)
      if (term == &terms[k]) out[k] = a.answer;
  return out;
}

// The words of a run the scanner cuts are taken where the run begins with
// the term's first seven letters; those under the term's key are kept.
// EXACTFILE gives the words of the documents it holds; the text is
// searched in the first of the others.
bool TermDocuments::wordsOfKey(const QueryTerm& t, const DocList& docs, size_t most, std::vector<std::string>* words) {
  words->clear();
  DocList others = docs;
  if (ix_) {
    DocList held;
    split(docs, &held, &others);
    if (!exactWordsOfKey(t.words[0], rule_, *ix_, most, words, &error_)) return false;
  }
  QueryTerm stem;
  stem.kind = QueryTerm::Kind::Prefix;
  stem.words = {t.words[0].substr(0, 7)};
  const double weight = str2dbl(t.words[0].substr(0, 8).c_str());
  DocumentText text;
  for (size_t i = 0; i < others.size() && words->size() < most && i < 50; i++) {
    if (!readDocument(others[i], &text)) {
      error_ = "TEXTFILE is damaged: no document at " + std::to_string(others[i]);
      return false;
    }
    textsRead_++;
    notInExact_ += ix_ != nullptr;
    MatchScanner scanner(stem, MatchRule::Words, text, true);
    TextPass pass(text);
    Match m;
    for (size_t at = 0; at < text.text.size() && words->size() < most; at += TextPass::kChunk) {
      while (words->size() < most && scanner.next(&m, at + TextPass::kChunk)) {
        std::string w(text.text.substr(m.start, keptLetters(m.end - m.start)));
        for (char& c : w) c = static_cast<char>(c | 0x20);
        if (w.size() < 8 || str2dbl(w.substr(0, 8).c_str()) != weight) continue;
        if (std::find(words->begin(), words->end(), w) == words->end()) words->push_back(w);
      }
      pass.at(at + TextPass::kChunk);
    }
  }
  return !fptext->shortened(&error_);
}
