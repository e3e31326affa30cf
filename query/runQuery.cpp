#include <algorithm>

#include "ops.h"
#include "query.h"

namespace {

// A set of documents given as a list, or as every document but those of a
// list (what a NOT leaves before an AND takes it in).
struct Bound {
  DocList list;
  bool complement = false;
};

Bound both(const Bound& a, const Bound& b) {
  if (!a.complement && !b.complement) return {intersectLists(a.list, b.list), false};
  if (a.complement && b.complement) return {uniteLists({a.list, b.list}), true};
  return a.complement ? Bound{subtractLists(b.list, a.list), false} : Bound{subtractLists(a.list, b.list), false};
}

Bound either(const Bound& a, const Bound& b) {
  if (!a.complement && !b.complement) return {uniteLists({a.list, b.list}), false};
  if (a.complement && b.complement) return {intersectLists(a.list, b.list), true};
  return a.complement ? Bound{subtractLists(a.list, b.list), true} : Bound{subtractLists(b.list, a.list), true};
}

class Runner {
 public:
  Runner(const Query& q, IndexReader& index, const SearchOptions& options, SearchOutcome* out)
      : q_(q),
        docs_(index, q.rule, options.exact && options.exact->present() ? options.exact : nullptr, options.exactComplete),
        out_(out), rank_(options.rank), cand_(q.terms.size()), exact_(q.terms.size()),
        judged_(q.terms.size()), held_(q.terms.size()), counted_(q.terms.size()) {}

  bool candidates() {
    for (size_t t = 0; t < q_.terms.size(); t++) {
      bool exact = false;
      if (!docs_.candidates(q_.terms[t], &cand_[t], &exact)) return false;
      exact_[t] = exact;
    }
    return true;
  }

  // The documents that may match a node (upper) and those that surely do
  // (lower): a term's candidates, and its candidates again when they are
  // exact. A NOT turns one into the other.
  void bounds(const QueryNode& n, Bound* upper, Bound* lower) const {
    switch (n.kind) {
      case QueryNode::Kind::Term:
        *upper = {cand_[n.term], false};
        *lower = exact_[n.term] ? *upper : Bound{};
        return;
      case QueryNode::Kind::Not: {
        Bound u, l;
        bounds(n.children[0], &u, &l);
        *upper = {std::move(l.list), !l.complement};
        *lower = {std::move(u.list), !u.complement};
        return;
      }
      case QueryNode::Kind::And:
      case QueryNode::Kind::Or:
        for (size_t i = 0; i < n.children.size(); i++) {
          Bound u, l;
          bounds(n.children[i], &u, &l);
          if (i == 0) {
            *upper = std::move(u);
            *lower = std::move(l);
          } else if (n.kind == QueryNode::Kind::And) {
            *upper = both(*upper, u);
            *lower = both(*lower, l);
          } else {
            *upper = either(*upper, u);
            *lower = either(*lower, l);
          }
        }
        return;
    }
  }

  bool needsText(const QueryNode& n) const {
    if (n.kind == QueryNode::Kind::Term) return !exact_[n.term];
    for (const QueryNode& c : n.children)
      if (needsText(c)) return true;
    return false;
  }

  // The documents of `within` that match the node. The parts of an AND
  // look only at what the parts before them left, those that need no text
  // first, then the terms with the fewest candidates, a NOT last; a part of
  // an OR only at what the parts before it did not take.
  bool eval(const QueryNode& n, const DocList& within, DocList* out) {
    switch (n.kind) {
      case QueryNode::Kind::Term: {
        DocList c = intersectLists(cand_[n.term], within);
        if (exact_[n.term]) {
          *out = std::move(c);
          return true;
        }
        judged_[n.term] += c.size();
        // With rank, how often it occurs as well, kept for the scores.
        const bool count = rank_ && !q_.terms[n.term].negated;
        std::vector<uint32_t> tf;
        if (!docs_.holding(q_.terms[n.term], c, out, count ? &tf : nullptr)) return false;
        held_[n.term] += out->size();
        if (count) counted_[n.term].add(c, *out, tf);
        return true;
      }
      case QueryNode::Kind::Not: {
        DocList inner;
        if (!eval(n.children[0], within, &inner)) return false;
        *out = subtractLists(within, inner);
        return true;
      }
      case QueryNode::Kind::And: {
        DocList left = within;
        for (const QueryNode* c : ordered(n)) {
          DocList next;
          if (!eval(*c, left, &next)) return false;
          left = std::move(next);
          if (left.empty()) break;
        }
        *out = std::move(left);
        return true;
      }
      case QueryNode::Kind::Or: {
        DocList taken, rest = within;
        for (const QueryNode* c : ordered(n)) {
          if (rest.empty()) break;
          DocList got;
          if (!eval(*c, rest, &got)) return false;
          rest = subtractLists(rest, got);
          taken = uniteLists({taken, got});
        }
        *out = std::move(taken);
        return true;
      }
    }
    return true;
  }

  // Words and prefixes whose key had documents that were all searched and
  // none of which holds them: the words of the key they do hold.
  bool noteAbsent() {
    for (size_t t = 0; t < q_.terms.size(); t++) {
      const QueryTerm& term = q_.terms[t];
      if (exact_[t] || term.kind == QueryTerm::Kind::Phrase || term.negated || cand_[t].empty() ||
          judged_[t] != cand_[t].size() || held_[t] != 0)
        continue;
      AbsentWord a{term.typed, {}};
      if (!docs_.wordsOfKey(term, cand_[t], 8, &a.keyWords)) return false;
      out_->absent.push_back(std::move(a));
    }
    return true;
  }

  // With rank: per hit, its length and the score of the terms that are
  // not negated (tf counted in its text or given by EXACTFILE, df the
  // documents holding the term where known, else its candidates). What
  // the evaluation did not count yet is counted in one look at each hit.
  bool rank(const SearchOptions& options) {
    std::vector<SearchHit>& hits = out_->hits;
    DocList docs;
    for (const SearchHit& h : hits) docs.push_back(h.offset);
    std::vector<int64_t> lengths(hits.size(), -1);
    if (options.length)
      for (size_t i = 0; i < hits.size(); i++) lengths[i] = options.length(hits[i].offset);
    std::vector<size_t> positive;
    std::vector<const QueryTerm*> terms;
    std::vector<DocList> uncounted;
    for (size_t t = 0; t < q_.terms.size(); t++) {
      if (q_.terms[t].negated) continue;
      positive.push_back(t);
      terms.push_back(&q_.terms[t]);
      uncounted.push_back(subtractLists(cand_[t], counted_[t].looked));
    }
    std::vector<const DocList*> lists;
    for (const DocList& u : uncounted) lists.push_back(&u);
    std::vector<uint32_t> tf;
    if (!docs_.frequencies(terms, lists, docs, &tf, &lengths)) return false;
    // Without the collection's average length, the matching documents' own.
    RankFigures figures = options.figures;
    if (figures.averageLength <= 0 && !lengths.empty()) {
      double sum = 0;
      for (int64_t l : lengths) sum += static_cast<double>(l);
      figures.averageLength = sum / static_cast<double>(lengths.size());
    }
    for (size_t k = 0; k < positive.size(); k++) {
      const size_t t = positive[k];
      // df: the documents holding the term, where they are known (its
      // candidates all searched, or EXACTFILE's); else its candidates.
      const bool searched = !exact_[t] && judged_[t] == cand_[t].size();
      const double df = searched ? static_cast<double>(held_[t]) : docs_.documentFrequency(q_.terms[t], cand_[t]);
      const double idf = bm25Idf(df, figures);
      for (size_t i = 0; i < hits.size(); i++) {
        const double f = listHolds(counted_[t].looked, docs[i]) ? counted_[t].of(docs[i]) : tf[i * positive.size() + k];
        if (f > 0) hits[i].score += bm25Weight(f, idf, static_cast<double>(lengths[i]), figures);
      }
    }
    // Most relevant first, ties in insertion order (the hits' order now);
    // with a limit only the best are put in order.
    auto better = [](const SearchHit& a, const SearchHit& b) {
      return a.score > b.score || (a.score == b.score && a.offset < b.offset);
    };
    if (options.limit && hits.size() > options.limit) {
      std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(options.limit), hits.end(), better);
      hits.resize(options.limit);
    } else {
      std::sort(hits.begin(), hits.end(), better);
    }
    return true;
  }

  bool fail(std::string reason) {
    error_ = std::move(reason);
    return false;
  }
  const std::string& error() const { return error_.empty() ? docs_.error() : error_; }
  const TermDocuments& documents() const { return docs_; }

 private:
  std::vector<const QueryNode*> ordered(const QueryNode& n) const {
    std::vector<const QueryNode*> parts;
    for (const QueryNode& c : n.children) parts.push_back(&c);
    auto cost = [&](const QueryNode* c) {
      if (!needsText(*c)) return std::pair<int, size_t>{0, 0};
      if (c->kind == QueryNode::Kind::Term) return std::pair<int, size_t>{1, cand_[c->term].size()};
      return std::pair<int, size_t>{c->kind == QueryNode::Kind::Not ? 3 : 2, 0};
    };
    std::stable_sort(parts.begin(), parts.end(), [&](const QueryNode* a, const QueryNode* b) { return cost(a) < cost(b); });
    return parts;
  }

  // The counts of a term the evaluation made: the documents looked at, in
  // order, and of those the ones holding it with their counts.
  struct Counted {
    DocList looked, held;
    std::vector<uint32_t> tf;
    // A term is looked at once per round, and the rounds go up the list:
    // each part comes after the ones before.
    void add(const DocList& l, const DocList& h, const std::vector<uint32_t>& f) {
      looked.insert(looked.end(), l.begin(), l.end());
      held.insert(held.end(), h.begin(), h.end());
      tf.insert(tf.end(), f.begin(), f.end());
    }
    double of(TEXTPTR d) const {
      auto at = std::lower_bound(held.begin(), held.end(), d);
      return at != held.end() && *at == d ? tf[static_cast<size_t>(at - held.begin())] : 0;
    }
  };

  const Query& q_;
  TermDocuments docs_;
  SearchOutcome* out_;
  bool rank_;
  std::vector<DocList> cand_;
  std::vector<bool> exact_;
  std::vector<size_t> judged_, held_;  // per term: documents searched for it, and those holding it
  std::vector<Counted> counted_;       // per term, with rank
  std::string error_;
};

}  // namespace

bool runQuery(const Query& query, IndexReader& index, const SearchOptions& options, SearchOutcome* outcome,
              std::string* error) {
  *outcome = SearchOutcome{};
  Runner run(query, index, options, outcome);
  auto failed = [&] {
    *error = run.error();
    return false;
  };
  if (!run.candidates()) return failed();
  outcome->missing = run.documents().missing();
  if (options.indexRead) options.indexRead();
  Bound upper, lower;
  run.bounds(query.root, &upper, &lower);
  DocList docs = std::move(upper.list);  // never a complement: the parser refuses such a query
  if (options.visible) std::erase_if(docs, [&](TEXTPTR d) { return !options.visible(d); });

  if (!run.needsText(query.root)) {  // the merged lists are the answer
    if (!options.rank && options.limit && docs.size() > options.limit) docs.resize(options.limit);
    for (TEXTPTR d : docs) outcome->hits.push_back({d, 0});
  } else {
    // With a limit, in rounds of a few hundred documents until it is
    // reached, so that few are read past the last one needed.
    const size_t round = !options.rank && options.limit ? std::max<size_t>(256, options.limit) : docs.size();
    for (size_t from = 0; from < docs.size();) {
      const size_t to = std::min(docs.size(), from + round);
      DocList part(docs.begin() + static_cast<std::ptrdiff_t>(from), docs.begin() + static_cast<std::ptrdiff_t>(to)), hits;
      if (!run.eval(query.root, part, &hits)) return failed();
      for (TEXTPTR d : hits) {
        if (!options.rank && options.limit && outcome->hits.size() == options.limit) break;
        outcome->hits.push_back({d, 0});
      }
      from = to;
      if (!options.rank && options.limit && outcome->hits.size() == options.limit) break;
    }
  }
  if (options.rank && !run.rank(options)) return failed();
  if (outcome->hits.empty() && !run.noteAbsent()) return failed();
  outcome->textsRead = run.documents().textsRead();
  outcome->notInExact = run.documents().textsNotInExact();
  outcome->answers = run.documents().answers(query.terms);
  return true;
}
