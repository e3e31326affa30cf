#include <algorithm>

#include "ops.h"
#include "query.h"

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
bool TermDocuments::candidates(const QueryTerm& t, DocList* docs, bool* exact) {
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

bool TermDocuments::holding(const QueryTerm& t, const DocList& docs, DocList* held, std::vector<uint32_t>* tf) {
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

bool TermDocuments::frequencies(const std::vector<const QueryTerm*>& terms, const std::vector<const DocList*>& lists,
                                const DocList& docs, std::vector<uint32_t>* tf, std::vector<int64_t>* lengths) {
  const size_t n = terms.size();
  tf->assign(docs.size() * n, 0);
  bool any = std::find_if(lengths->begin(), lengths->end(), [](int64_t l) { return l < 0; }) != lengths->end();
  for (size_t k = 0; k < n && !any; k++) any = !intersectLists(*lists[k], docs).empty();
  if (!any) return true;  // nothing to count: no text to look at
  std::vector<Verdict> verdicts;
  judgeDocuments(
      docs,
      [&](size_t i, DocumentText& text, Verdict* v) {
        const TEXTPTR d = docs[i];
        bool read = false;
        for (size_t k = 0; k < n; k++) {
          if (!listHolds(*lists[k], d)) continue;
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
  for (const Verdict& v : verdicts) textsRead_ += v.holds;
  if (fptext->shortened(&error_)) return false;
  for (size_t i = 0; i < docs.size(); i++)
    if (verdicts[i].failed) {
      error_ = "TEXTFILE is damaged: no document at " + std::to_string(docs[i]);
      return false;
    }
  return true;
}

// The words of a run the scanner cuts are taken where the run begins with
// the term's first seven letters; those under the term's key are kept.
bool TermDocuments::wordsOfKey(const QueryTerm& t, const DocList& docs, size_t most, std::vector<std::string>* words) {
  words->clear();
  QueryTerm stem;
  stem.kind = QueryTerm::Kind::Prefix;
  stem.words = {t.words[0].substr(0, 7)};
  const double weight = str2dbl(t.words[0].substr(0, 8).c_str());
  DocumentText text;
  for (size_t i = 0; i < docs.size() && words->size() < most && i < 50; i++) {
    if (!readDocument(docs[i], &text)) {
      error_ = "TEXTFILE is damaged: no document at " + std::to_string(docs[i]);
      return false;
    }
    textsRead_++;
    MatchScanner scanner(stem, MatchRule::Words, text, true);
    TextPass pass(text);
    Match m;
    for (size_t at = 0; at < text.text.size() && words->size() < most; at += TextPass::kChunk) {
      while (words->size() < most && scanner.next(&m, at + TextPass::kChunk)) {
        std::string w(text.text.substr(m.start, std::min<size_t>(m.end - m.start, WORD_SIZE - 1)));
        for (char& c : w) c = static_cast<char>(c | 0x20);
        if (w.size() < 8 || str2dbl(w.substr(0, 8).c_str()) != weight) continue;
        if (std::find(words->begin(), words->end(), w) == words->end()) words->push_back(w);
      }
      pass.at(at + TextPass::kChunk);
    }
  }
  return !fptext->shortened(&error_);
}
