#include <algorithm>

#include "ops.h"
#include "query.h"

namespace {

bool needsText(const QueryTerm& t, bool exact) { return exact || t.kind == QueryTerm::Kind::Phrase; }

struct Candidates {
  DocList docs;  // for a term without text checks, exactly its documents
  double df = 0;
};

class Runner {
 public:
  Runner(IndexReader& index, SearchOutcome* out) : index_(index), out_(out) {}

  // The documents under one key; empty (and the word noted) without one.
  bool keyDocs(const std::string& word, DocList* docs) {
    POSTINGSPTR p;
    if (!index_.lookup(word, &p)) return false;
    docs->clear();
    if (p == NOT_FOUND) {
      noteMissing(word);
      return true;
    }
    return index_.postings(p, docs);
  }

  bool candidates(const QueryTerm& t, Candidates* c) {
    switch (t.kind) {
      case QueryTerm::Kind::Word:
        if (!keyDocs(t.words[0], &c->docs)) return false;
        break;
      case QueryTerm::Kind::Prefix: {
        double low, high;
        prefixRange(t.words[0], &low, &high);
        std::vector<POSTINGSPTR> records;
        if (!index_.keyRange(low, high, &records)) return false;
        if (records.empty()) noteMissing(t.words[0] + "*");
        std::vector<DocList> lists(records.size());
        for (size_t i = 0; i < records.size(); i++)
          if (!index_.postings(records[i], &lists[i])) return false;
        c->docs = lists.empty() ? DocList{} : uniteLists(lists);
        break;
      }
      case QueryTerm::Kind::Phrase: {
        bool first = true;
        for (size_t i = 0; i < t.words.size(); i++) {
          if (!t.indexed[i]) continue;
          DocList d;
          if (!keyDocs(t.words[i], &d)) return false;
          c->docs = first ? std::move(d) : intersectLists(c->docs, d);
          first = false;
        }
        break;
      }
    }
    c->df = static_cast<double>(c->docs.size());
    return true;
  }

  // The term's keys looked up (one descent each, every page on the way
  // checked), their lists left unread; a word without a key is noted.
  bool lookUpKeys(const QueryTerm& t) {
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

  void noteMissing(const std::string& w) {
    if (std::find(out_->missing.begin(), out_->missing.end(), w) == out_->missing.end()) out_->missing.push_back(w);
  }

 private:
  IndexReader& index_;
  SearchOutcome* out_;
};

// Most relevant first, ties in insertion order; with a limit only the
// best are put in order.
void orderHits(std::vector<SearchHit>* hits, size_t limit) {
  auto better = [](const SearchHit& a, const SearchHit& b) {
    return a.score > b.score || (a.score == b.score && a.offset < b.offset);
  };
  if (limit && hits->size() > limit) {
    std::partial_sort(hits->begin(), hits->begin() + static_cast<ptrdiff_t>(limit), hits->end(), better);
    hits->resize(limit);
  } else {
    std::sort(hits->begin(), hits->end(), better);
  }
}

// Ranking when EXACTFILE answered every term: `docs` are the matches, and
// each term's frequencies are walked beside them in document order.
bool rankAnswered(const Query& query, const std::vector<std::vector<ExactAnswer>>& answers,
                  const std::vector<std::vector<Candidates>>& cand, const DocList& docs, const ExactReader& ix,
                  const SearchOptions& options, SearchOutcome* outcome) {
  struct Term {
    const ExactAnswer* answer;
    size_t cursor = 0;
    double idf;
  };
  std::vector<Term> terms;
  for (size_t c = 0; c < query.clauses.size(); c++)
    if (!query.clauses[c][0].negated)
      for (size_t k = 0; k < query.clauses[c].size(); k++)
        terms.push_back({&answers[c][k], 0, bm25Idf(cand[c][k].df, options.figures)});
  std::vector<int64_t> number;
  ix.numbersOf(docs, &number);
  RankFigures figures = options.figures;
  if (figures.averageLength <= 0 && !docs.empty()) {  // the matching documents' own
    double sum = 0;
    for (int64_t n : number) sum += static_cast<double>(ix.documents()[static_cast<size_t>(n)].words);
    figures.averageLength = sum / static_cast<double>(docs.size());
  }
  outcome->hits.reserve(docs.size());
  for (size_t i = 0; i < docs.size(); i++) {
    const uint32_t n = static_cast<uint32_t>(number[i]);
    const double length = static_cast<double>(ix.documents()[n].words);
    double score = 0;
    for (Term& t : terms)
      if (uint32_t tf = t.answer->at(n, &t.cursor)) score += bm25Weight(tf, t.idf, length, figures);
    outcome->hits.push_back({docs[i], score});
  }
  orderHits(&outcome->hits, options.limit);
  return true;
}

}  // namespace

bool runQuery(const Query& query, IndexReader& index, const SearchOptions& options, SearchOutcome* outcome,
              std::string* error) {
  *outcome = SearchOutcome{};
  Runner runner(index, outcome);
  const bool exact = query.exact;
  // EXACTFILE's answers: per term that needs the text (every term, ranked),
  // or, when it holds every document, per term.
  std::vector<std::vector<ExactAnswer>> answers(query.clauses.size());
  const ExactReader* ix = options.exact && options.exact->present() ? options.exact : nullptr;
  bool answered = ix && options.exactComplete;  // every term's documents come from EXACTFILE
  for (size_t c = 0; ix && c < query.clauses.size(); c++) {
    answers[c].resize(query.clauses[c].size());
    for (size_t k = 0; ix && k < query.clauses[c].size(); k++) {
      const QueryTerm& t = query.clauses[c][k];
      if (!answered && !needsText(t, exact) && !(options.rank && !t.negated)) continue;
      if (!exactAnswer(t, exact, *ix, &answers[c][k], error)) return false;
      if (!answers[c][k].known) ix = nullptr;  // this query reads the text
    }
  }
  answered = answered && ix;
  std::vector<std::vector<Candidates>> cand(query.clauses.size());
  for (size_t c = 0; c < query.clauses.size(); c++) {
    for (size_t k = 0; k < query.clauses[c].size(); k++) {
      const QueryTerm& t = query.clauses[c][k];
      cand[c].emplace_back();
      Candidates& m = cand[c].back();
      if (answered) {
        const ExactDocuments& held = ix->documents();
        m.docs.reserve(answers[c][k].docs.size());
        for (uint32_t n : answers[c][k].docs) m.docs.push_back(held.offset(n));
        m.df = static_cast<double>(m.docs.size());
        if (!runner.lookUpKeys(t)) {
          *error = index.error();
          return false;
        }
        continue;
      }
      if (!runner.candidates(t, &m)) {
        *error = index.error();
        return false;
      }
    }
  }
  // With every answer from EXACTFILE, no term needs the text.
  auto needsText = [&](const QueryTerm& t, bool exactWords) { return !answered && ::needsText(t, exactWords); };

  // The AND of the clauses that are not negated, the shortest list first;
  // then the negated terms that need no text.
  std::vector<DocList> clauseDocs;
  for (size_t c = 0; c < query.clauses.size(); c++) {
    if (query.clauses[c][0].negated) continue;
    std::vector<DocList> lists;
    for (const Candidates& k : cand[c]) lists.push_back(k.docs);
    clauseDocs.push_back(uniteLists(lists));
  }
  std::sort(clauseDocs.begin(), clauseDocs.end(),
            [](const DocList& a, const DocList& b) { return a.size() < b.size(); });
  DocList docs = clauseDocs[0];
  for (size_t i = 1; i < clauseDocs.size() && !docs.empty(); i++) docs = intersectLists(docs, clauseDocs[i]);
  for (size_t c = 0; c < query.clauses.size(); c++) {
    const QueryTerm& t = query.clauses[c][0];
    if (t.negated && !needsText(t, exact)) docs = subtractLists(docs, cand[c][0].docs);
  }
  if (options.visible) std::erase_if(docs, [&](TEXTPTR d) { return !options.visible(d); });

  // Confirming in the text: a clause whose document comes only from
  // candidates of terms with text checks, and negated terms with them;
  // with rank, every document's text for its term frequencies.
  auto judge = [&](TEXTPTR d, DocumentText& text, Verdict* v) {
    bool loaded = false;
    auto load = [&]() {
      if (!loaded) {
        if (!readDocument(d, &text)) return false;
        v->textRead = true;
        loaded = true;
      }
      return true;
    };
    if (options.rank && !load()) return false;
    bool match = true;
    for (size_t c = 0; c < query.clauses.size() && match; c++) {
      const auto& clause = query.clauses[c];
      bool negated = clause[0].negated;
      bool holds = false;
      for (size_t k = 0; k < clause.size() && !holds; k++) {
        const QueryTerm& t = clause[k];
        if (!needsText(t, exact)) {
          holds = negated ? false : listHolds(cand[c][k].docs, d);
          continue;
        }
        if (!listHolds(cand[c][k].docs, d)) continue;
        if (!load()) return false;
        holds = countMatches(t, exact, text, 1) > 0;
      }
      match = negated ? !holds : holds;
    }
    v->match = match;
    if (match && options.rank) {
      int64_t len = options.length ? options.length(d) : -1;
      v->length = static_cast<double>(len >= 0 ? static_cast<size_t>(len) : countWords(text.text));
      for (const auto& clause : query.clauses)
        if (!clause[0].negated)
          for (const QueryTerm& t : clause) v->tf.push_back(static_cast<double>(countMatches(t, exact, text)));
    }
    return true;
  };
  bool textNeeded = options.rank;
  for (const auto& clause : query.clauses)
    for (const QueryTerm& t : clause) textNeeded = textNeeded || needsText(t, exact);
  if (answered && options.rank) return rankAnswered(query, answers, cand, docs, *ix, options, outcome);
  if (!textNeeded) {  // the merged lists are the answer
    if (options.limit && docs.size() > options.limit) docs.resize(options.limit);
    outcome->hits.reserve(docs.size());
    for (TEXTPTR d : docs) outcome->hits.push_back({d, 0});
    return true;
  }
  std::vector<Verdict> verdicts(docs.size());
  std::vector<int64_t> number(docs.size(), -1);  // in EXACTFILE
  DocList rest;                                  // the documents judged by their text
  std::vector<size_t> restAt;
  if (ix) {
    const auto& held = ix->documents();
    ix->numbersOf(docs, &number);
    for (size_t i = 0; i < docs.size(); i++) {
      if (number[i] < 0) {
        rest.push_back(docs[i]);
        restAt.push_back(i);
      }
    }
    std::vector<std::vector<size_t>> cursor(query.clauses.size());
    for (size_t c = 0; c < query.clauses.size(); c++) cursor[c].assign(query.clauses[c].size(), 0);
    size_t matched = 0;
    for (size_t i = 0; i < docs.size(); i++) {
      if (number[i] < 0) continue;
      if (rest.empty() && !options.rank && options.limit && matched == options.limit) {
        verdicts.resize(i);
        break;
      }
      const uint32_t n = static_cast<uint32_t>(number[i]);
      Verdict& v = verdicts[i];
      bool match = true;
      for (size_t c = 0; c < query.clauses.size() && match; c++) {
        const auto& clause = query.clauses[c];
        bool holds = false;
        for (size_t k = 0; k < clause.size() && !holds; k++) {
          const QueryTerm& t = clause[k];
          if (needsText(t, exact) || (options.rank && !t.negated))
            holds = answers[c][k].at(n, &cursor[c][k]) > 0;
          else
            holds = !clause[0].negated && listHolds(cand[c][k].docs, docs[i]);
        }
        match = clause[0].negated ? !holds : holds;
      }
      v.match = match;
      matched += match;
      if (match && options.rank) {
        v.length = static_cast<double>(held[n].words);
        for (size_t c = 0; c < query.clauses.size(); c++)
          if (!query.clauses[c][0].negated)
            for (size_t k = 0; k < query.clauses[c].size(); k++)
              v.tf.push_back(static_cast<double>(answers[c][k].at(n, &cursor[c][k])));
      }
    }
  } else {
    rest = docs;
    for (size_t i = 0; i < docs.size(); i++) restAt.push_back(i);
  }
  std::vector<Verdict> read;
  const bool judged =
      rest.empty() || judgeDocuments(rest, options.rank || rest.size() != docs.size() ? 0 : options.limit, judge, &read);
  // The threads read TEXTFILE in place: a file shortened under them read
  // as zeros, which is damage, whatever the verdicts say.
  if (fptext->shortened(error)) return false;
  if (!judged) {
    for (size_t i = 0; i < read.size(); i++)
      if (read[i].failed) {
        *error = "TEXTFILE is damaged: no document at " + std::to_string(rest[i]);
        break;
      }
    return false;
  }
  if (rest.size() == docs.size())
    verdicts.swap(read);
  else
    for (size_t i = 0; i < read.size(); i++) verdicts[restAt[i]] = std::move(read[i]);
  if (ix) outcome->notInExact = static_cast<int64_t>(rest.size());
  std::vector<double> lengths, tfs;  // with rank: per hit, and per hit and term
  for (size_t i = 0; i < verdicts.size(); i++) {
    outcome->textsRead += verdicts[i].textRead;
    if (!verdicts[i].match) continue;
    if (!options.rank && options.limit && outcome->hits.size() == options.limit) break;
    outcome->hits.push_back({docs[i], 0});
    if (options.rank) {
      lengths.push_back(verdicts[i].length);
      tfs.insert(tfs.end(), verdicts[i].tf.begin(), verdicts[i].tf.end());
    }
  }
  if (options.rank) {
    // Without the collection's average length, the matching documents' own.
    RankFigures figures = options.figures;
    if (figures.averageLength <= 0 && !lengths.empty()) {
      double sum = 0;
      for (double l : lengths) sum += l;
      figures.averageLength = sum / static_cast<double>(lengths.size());
    }
    // df: the documents of the term's key list; of an exact word, those that
    // hold the word: EXACTFILE's, and those it does not hold in the key list.
    std::vector<std::vector<double>> df(query.clauses.size());
    for (size_t c = 0; c < query.clauses.size(); c++)
      for (size_t k = 0; k < query.clauses[c].size(); k++) {
        df[c].push_back(cand[c][k].df);
        if (answered || !ix || !exact || query.clauses[c][0].negated || !answers[c][k].known) continue;
        std::vector<int64_t> numbers;
        ix->numbersOf(cand[c][k].docs, &numbers);
        df[c][k] = static_cast<double>(answers[c][k].docs.size() + std::count(numbers.begin(), numbers.end(), -1));
      }
    size_t t = 0;
    for (size_t h = 0; h < outcome->hits.size(); h++) {
      for (size_t c = 0; c < query.clauses.size(); c++) {
        if (query.clauses[c][0].negated) continue;
        for (size_t k = 0; k < query.clauses[c].size(); k++, t++)
          if (tfs[t] > 0) outcome->hits[h].score += bm25Term(tfs[t], df[c][k], lengths[h], figures);
      }
    }
    orderHits(&outcome->hits, options.limit);
  }
  return true;
}

std::vector<size_t> queryMarks(const Query& query, const DocumentText& doc) {
  std::vector<size_t> marks;
  for (const auto& clause : query.clauses) {
    if (clause[0].negated) continue;
    for (const QueryTerm& t : clause) {
      TermMatches m = findMatches(t, query.exact, doc);
      for (size_t a : m.at)
        for (size_t j = 0; j < m.span; j++) marks.push_back(a + j);
    }
  }
  std::sort(marks.begin(), marks.end());
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
  return marks;
}
