// query/: the query engine of wordindex-search. It may include exactindex/
// (EXACTFILE's reader), catalogue/, SRC/ and platform/ (not check/ or cli/).
//
// The query engine of wordindex-search: parsing a query from arguments,
// reading keys and posting lists without trusting them, merging sorted
// offset lists, confirming words and phrases in a document's text,
// ranking, the matched lines and snippets, and nearest keys. It reads the
// database files through the library's streams (fpbtree, fppost, fptext),
// never writes, never prints and never ends the process: every failure is
// returned with its reason.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "PageView.h"
#include "Stream.h"
#include "def.h"
#include "exactindex/exactIndex.h"

// ---------------------------------------------------------------- queries

// How the words and prefixes of a query match the words of a text, as the
// scanner cuts them (runs of A-Z and a-z, at most 99 letters of a run):
// - Words: a word matches the same word in any case; a prefix every word
//   that begins with its letters. Common words match nothing (they are
//   never indexed).
// - Keys: a word matches every word indexed under its key, as S lists them
//   (a word of 8 letters or more shares its key with the words of the same
//   first seven letters and the same group of the eighth); a prefix every
//   key of a word that begins with it.
// A phrase is words next to each other, each the word itself, under both.
enum class MatchRule { Words, Keys };

// One term of a query: a word, a prefix (letters and a star) or a phrase.
struct QueryTerm {
  enum class Kind { Word, Prefix, Phrase };
  Kind kind = Kind::Word;
  std::string typed;               // as given, for messages
  std::vector<std::string> words;  // lower case; Prefix: the letters before the star
  // Per word: its posting list holds every document with the word (it is
  // not a common word once lower-cased). A phrase's other words are only
  // checked in the text.
  std::vector<bool> indexed;
  bool negated = false;  // under an odd number of NOTs: its matches are not shown
};

// The query as a tree of AND, OR and NOT over its terms.
struct QueryNode {
  enum class Kind { Term, And, Or, Not };
  Kind kind = Kind::Term;
  size_t term = 0;                  // Term: its index in Query::terms
  std::vector<QueryNode> children;  // And, Or: two or more; Not: one
};

struct Query {
  std::vector<QueryTerm> terms;
  QueryNode root;
  MatchRule rule = MatchRule::Words;
};

// Parses the query arguments: terms, AND, OR and NOT in capitals,
// parentheses, a minus before a term; an argument that holds quotes,
// parentheses, an operator or a minus before a word inside it is read as a
// query of its own; one that holds letters and blanks only is a phrase. A
// common word is dropped with a line in *notes. False on a usage error,
// with the reason in *error (e.g. `gpl-2: a word is letters A-Z only; try
// "gpl"`).
bool parseQuery(const std::vector<std::string>& args, MatchRule rule, Query* query, std::string* error,
                std::vector<std::string>* notes);

// The words the scanner cuts from `text`, as one string with a blank
// between them (as read, not folded).
std::string scannerWords(std::string_view text);

// ---------------------------------------------------------------- the index

// Read access to B-TREE_FILE and POSTINGSFILE that checks every page,
// record and offset as it reads them: damage, and a file another program
// shortens under the reader, is an error with its reason, never followed,
// and never ends the process. REQUIRES: the settings of parms loaded and
// fpbtree, fppost, fptext open.
class IndexReader {
 public:
  IndexReader();

  // Every call returns false on damage, with the reason in error().
  // The posting record of the key equal to `key` under the key order, or
  // NOT_FOUND.
  bool lookup(const std::string& key, POSTINGSPTR* posting);
  // The documents of a posting record, ascending, each once.
  bool postings(POSTINGSPTR record, std::vector<TEXTPTR>* docs);
  // The posting records of every key whose weight lies in [low, high), in
  // key order, and the keys when `keys` is given: one descent, then one run
  // along the leaf chain.
  bool keyRange(double low, double high, std::vector<POSTINGSPTR>* records, std::vector<std::string>* keys = nullptr);
  // The keys next to `key` in key order (the last one below it and the
  // first one above it; "" where there is none).
  bool neighbours(const std::string& key, std::string* before, std::string* after);

  const std::string& error() const { return error_; }

  // Offsets known to be documents (ascending; e.g. the catalogue's, which
  // were checked against TEXTFILE when it was read): a posting of one of
  // them needs no look at its TAG. The list must outlive the reader.
  void knownDocuments(const std::vector<TEXTPTR>* known) { known_ = known; }

 private:
  bool readPage(PAGENO page, std::vector<unsigned char>* image, PageView* view);
  // Down to the leaf under which weight belongs; *below receives the
  // nearest separator left of the path (the greatest key of the subtrees
  // left of it), "" when the path keeps to the left edge.
  bool descend(double weight, PageView* leaf, std::string* below);
  bool fail(std::string reason);

  std::vector<unsigned char> image_, next_;
  std::string error_;
  const std::vector<TEXTPTR>* known_ = nullptr;
};

// ---------------------------------------------------------------- offset lists

// Sorted lists of document offsets, each offset once.
using DocList = std::vector<TEXTPTR>;
DocList intersectLists(const DocList& a, const DocList& b);  // a merge, galloping over the longer list
DocList uniteLists(const std::vector<DocList>& lists);
DocList subtractLists(const DocList& a, const DocList& b);
bool listHolds(const DocList& list, TEXTPTR doc);

// The first letters of a prefix term define a run of keys: every key of a
// word that begins with the prefix has a weight in [*low, *high).
void prefixRange(const std::string& prefix, double* low, double* high);

// ---------------------------------------------------------------- documents

// The text of one document (the bytes after its TAG up to the next TAG or
// the end of TEXTFILE). `text` views TEXTFILE as mapped (inPlace), or
// `owned`.
struct DocumentText {
  TEXTPTR offset = 0;
  std::string_view text;
  std::string owned;
  bool inPlace = false;

  // Holds a text of its own (tests).
  void assign(std::string bytes) {
    owned = std::move(bytes);
    text = owned;
    inPlace = false;
  }
};

// One pass through a document's text from its start: the pages of the
// mapping it has left a few MB behind are given back (Stream::release), so
// that a pass through a document of hundreds of MB keeps a few MB of it
// resident. A text of its own, or a small one, is left alone.
class TextPass {
 public:
  static constexpr size_t kChunk = size_t{1} << 20;
  explicit TextPass(const DocumentText& doc) : doc_(doc) {}
  // The pass has read every byte before `pos` it will read again, but for
  // the last kChunk or so (a look back to a line's start, a phrase's
  // words).
  void at(size_t pos) {
    if (doc_.inPlace && pos >= given_ + 2 * kChunk) giveBack(pos - kChunk);
  }

 private:
  void giveBack(size_t upTo);
  const DocumentText& doc_;
  size_t given_ = 0;
};

// Reads the document at `offset`; false when no TAG stands there. The text
// stays valid while TEXTFILE is open; it is read in place in fptext's
// mapping, on any thread: a caller asks fptext->shortened() before it
// trusts what it found.
bool readDocument(TEXTPTR offset, DocumentText* doc);
// n bytes of a database file at `off` into buf, from its mapping when
// there is one: false, with the reason, when they are not all there or
// another program shortened the file under the mapping (never a SIGBUS,
// never the end of the process).
bool readFileBytes(Stream& file, int64_t off, void* buf, size_t n, std::string* error);
// How many words the scanner cuts from a document's text.
size_t countWords(const DocumentText& doc);

// ---------------------------------------------------------------- matches in a text

// A match of a term in a text: from the first letter of its first word to
// the end of its last word's run of letters.
struct Match {
  size_t start = 0, end = 0;
};

// The matches of one term in a text, in order, found in place without
// cutting the text into words: a search for one letter of the word the
// scanner anchors on (its rarest, in either case), each place judged as
// the scanner cuts words and as `rule` matches them.
class MatchScanner {
 public:
  // byStart: anchor a phrase on its first word, so that its matches come
  // in the order of their starts; else on its longest (fewer places to
  // judge), in the order of that word.
  MatchScanner(const QueryTerm& t, MatchRule rule, const DocumentText& doc, bool byStart);
  // The next match whose anchor word begins before `before`, after the one
  // found last; false when there is none before it (a later call with a
  // greater bound goes on from there).
  bool next(Match* m, size_t before);

 private:
  size_t find(size_t from, size_t end);
  const QueryTerm& t_;
  MatchRule rule_;
  std::string_view f_;
  size_t j_ = 0;        // the anchor word
  size_t needle_ = 0;   // its letters compared where the anchor letter is found
  size_t anchor_ = 0;   // the anchor letter's place in the word
  unsigned char lower_ = 0;  // the anchor letter
  double weight_ = 0;
  size_t from_ = 0;     // where the search for the anchor letter goes on
  size_t block_;        // the last 16 bytes compared, and the places in them
  unsigned mask_ = 0;
};

// The number of matches of a term in a document, up to `limit` (0: all).
size_t countMatches(const QueryTerm& t, MatchRule rule, const DocumentText& doc, size_t limit = 0);
// The word is one key with `key` (of weight `weight`): equal in the first
// seven letters, then by the weight, which looks at the eighth only.
bool sameKey(std::string_view word, const std::string& key, double weight);
// Whether the run of letters [s, e) of the text is a word of a word or
// prefix term (`weight`: the weight of the term's word).
bool runMatchesTerm(const QueryTerm& t, MatchRule rule, std::string_view text, size_t s, size_t e, double weight);

// One line of a document that holds a match of a term that is not negated,
// with the words of those matches in it.
struct MatchedLine {
  size_t number = 0;       // from 1
  size_t start = 0, end = 0;  // the line in the text, its newline left out
  std::vector<Match> words;   // ascending, each once
};
// Calls `line` for each such line of the document, in order, while it
// returns true; a pass in place (TextPass), memory independent of the
// document's size but for the lines themselves. With `counts` (per term of
// q.terms, its matches in the document, or kUncounted), a term without a
// match is not looked for, and the pass ends after the last match.
inline constexpr uint64_t kUncounted = UINT64_MAX;
void forEachMatchedLine(const Query& q, const DocumentText& doc, const std::function<bool(const MatchedLine&)>& line,
                        const std::vector<uint64_t>* counts = nullptr);

// ---------------------------------------------------------------- ranking

// The figures of BM25 for one document and the collection.
struct RankFigures {
  double documents = 0;     // N
  double averageLength = 0; // words per document over the collection
};

// BM25 with k1 = 1.2 and b = 0.75 of one term: tf occurrences in a document
// of `length` words, df documents of the collection holding the term.
double bm25Term(double tf, double df, double length, const RankFigures& figures);
// Its two parts: the term's idf, and its weight in one document.
double bm25Idf(double df, const RankFigures& figures);
double bm25Weight(double tf, double idf, double length, const RankFigures& figures);

// ---------------------------------------------------------------- EXACTFILE

// What EXACTFILE says of one term: the documents it holds in which the
// term matches (ascending), each with its number of matches, as
// countMatches counts them in the text. `known` is false for a term it
// cannot answer (a phrase with a word that is common in lower case, which
// it holds only where the word stood capitalized): the text tells.
struct ExactAnswer {
  bool known = false;
  DocList docs;
  std::vector<uint32_t> tf;
  // The matches in `doc` (0: none); `cursor` starts at 0 and only moves
  // forward, so asking for ascending documents is one merge.
  uint32_t at(TEXTPTR doc, size_t* cursor) const;
};
bool exactAnswer(const QueryTerm& t, MatchRule rule, const ExactReader& ix, ExactAnswer* out, std::string* error);
// The words of EXACTFILE under the key of `word` (eight letters or more)
// that a document it holds has, in the order they came, at most `most`.
bool exactWordsOfKey(const std::string& word, MatchRule rule, const ExactReader& ix, size_t most,
                     std::vector<std::string>* words, std::string* error);

// The matches of each term that is not negated in a document EXACTFILE
// holds, for the passes of -n, JSON lines and snippets: the answers of the
// run, and the others asked for when first needed.
class MatchCounts {
 public:
  MatchCounts(const Query& q, const ExactReader* ix, std::vector<std::shared_ptr<const ExactAnswer>> answers)
      : q_(q), ix_(ix), answers_(std::move(answers)) {
    answers_.resize(q.terms.size());
  }
  // Per term of the query, its matches in `doc`, or kUncounted (negated,
  // or a term EXACTFILE cannot answer). False when EXACTFILE does not hold
  // the document (no counts), or on damage (the reason in *error).
  bool of(TEXTPTR doc, std::vector<uint64_t>* counts, std::string* error);

 private:
  const Query& q_;
  const ExactReader* ix_;
  std::vector<std::shared_ptr<const ExactAnswer>> answers_;
};

// ---------------------------------------------------------------- output

// A JSON string literal of any bytes: valid UTF-8 passes as it is, control
// characters, quote and backslash are escaped, and each byte of an invalid
// sequence becomes U+FFFD; *lossy is set when that happened.
std::string jsonString(std::string_view bytes, bool* lossy = nullptr);

// How snippets mark the query's words: [word], or in the colour of grep's
// matches.
enum class MarkStyle { Brackets, Colour };

// The line about `width` characters around the first marked word of
// `line`, cut at word boundaries; its marked words marked; bytes that are
// not printable are shown as \xNN.
std::string makeSnippet(const DocumentText& doc, const MatchedLine& line, MarkStyle style, size_t width = 120);

// ---------------------------------------------------------------- which documents hold a term

// The one place that answers, for a term, which documents hold it and how
// often. EXACTFILE, when given, answers for the documents it holds: a
// term's documents and frequencies are its lists. The index gives
// candidates for the others: the documents under the keys of the term's
// words. Where the keys cannot tell (a word of eight letters or more shares
// its key with other words; a phrase is words in a row; how often a term
// occurs), the candidates' text is searched, on up to 8 threads.
class TermDocuments {
 public:
  // `complete`: EXACTFILE holds every document of TEXTFILE, so that no key
  // list is needed for a term it answers.
  TermDocuments(IndexReader& index, MatchRule rule, const ExactReader* exact = nullptr, bool complete = false)
      : index_(index), rule_(rule), ix_(exact), complete_(exact && complete) {}
  // Each call returns false on damage, with the reason in error().
  // The documents that may hold term t, ascending; *exact when they are
  // exactly those that do. A word or prefix without a key is noted in
  // missing().
  bool candidates(const QueryTerm& t, DocList* docs, bool* exact);
  // Of `docs` (candidates of t, ascending), those that hold it into *held;
  // with `tf`, the number of its matches in each of them as well.
  bool holding(const QueryTerm& t, const DocList& docs, DocList* held, std::vector<uint32_t>* tf = nullptr);
  // How often each of `terms` occurs in each of `docs`, in one look at
  // each document: (*tf)[i * terms.size() + k] for docs[i] and terms[k],
  // counted only where docs[i] is in *lists[k] (else 0). A length below 0
  // in (*lengths)[i] becomes the number of words of docs[i].
  bool frequencies(const std::vector<const QueryTerm*>& terms, const std::vector<const DocList*>& lists,
                   const DocList& docs, std::vector<uint32_t>* tf, std::vector<int64_t>* lengths);
  // The number of documents that hold t, of its candidates `docs`: those
  // EXACTFILE holds counted exactly, the others as candidates.
  double documentFrequency(const QueryTerm& t, const DocList& docs);
  // The distinct words of the text that share the key of a word or prefix
  // term (as the scanner cuts them, lower-cased), from the first documents
  // of `docs`: at most `most`.
  bool wordsOfKey(const QueryTerm& t, const DocList& docs, size_t most, std::vector<std::string>* words);
  const std::string& error() const { return error_; }
  const std::vector<std::string>& missing() const { return missing_; }
  int64_t textsRead() const { return textsRead_; }
  // Of those, the documents EXACTFILE does not hold.
  int64_t textsNotInExact() const { return notInExact_; }
  // EXACTFILE's answer of each term it was asked for (null for the others).
  std::vector<std::shared_ptr<const ExactAnswer>> answers(const std::vector<QueryTerm>& terms) const;

 private:
  struct Answered {
    std::shared_ptr<ExactAnswer> answer;
    bool alone = false;  // EXACTFILE holds every candidate of the keys
  };
  Answered* entryOf(const QueryTerm& t);
  bool keyDocs(const std::string& word, DocList* docs);
  bool keyCandidates(const QueryTerm& t, DocList* docs, bool* exact);
  bool lookUpKeys(const QueryTerm& t);
  void noteMissing(const std::string& w);
  // EXACTFILE's answer of t, asked for once; null when it cannot answer.
  const ExactAnswer* answer(const QueryTerm& t);
  // Splits ascending offsets into those EXACTFILE holds and the others.
  void split(const DocList& docs, DocList* held, DocList* others) const;
  bool judgeText(const QueryTerm& t, const DocList& docs, DocList* held, std::vector<uint32_t>* tf);
  IndexReader& index_;
  MatchRule rule_;
  const ExactReader* ix_;
  bool complete_;
  std::vector<std::pair<const QueryTerm*, Answered>> answered_;
  std::string error_;
  std::vector<std::string> missing_;
  int64_t textsRead_ = 0, notInExact_ = 0;
};

// What a look at one document found, on one of the threads.
struct Verdict {
  bool holds = false;
  bool failed = false;  // its text could not be read (no TAG at its offset)
  uint64_t count = 0;
};
// Takes the document's place in the list judged, a text buffer of the
// thread's own, and the verdict.
using Judge = std::function<void(size_t, DocumentText&, Verdict*)>;
// Judges the documents on several threads into (*verdicts)[i] for docs[i].
// Each thread takes runs of neighbouring documents (their text lies
// together in TEXTFILE).
void judgeDocuments(const DocList& docs, const Judge& judge, std::vector<Verdict>* verdicts);

// ---------------------------------------------------------------- running a query

struct SearchOptions {
  size_t limit = 0;   // at most this many documents; 0: all
  bool rank = false;  // by BM25, most relevant first (ties in insertion order)
  // Documents that may be shown (the newest version of a path); null: all.
  std::function<bool(TEXTPTR)> visible;
  // With rank: the collection's figures, and a document's length in words
  // when it is known without its text (else -1: the words of its text).
  RankFigures figures;
  std::function<int64_t(TEXTPTR)> length;
  // EXACTFILE, when it may be used: the documents it holds are answered
  // from it, without their text. `exactComplete`: it holds every document.
  const ExactReader* exact = nullptr;
  bool exactComplete = false;
  // Called once the index files are read for good (the outcome's missing
  // words known): from then on the query reads only the documents' texts,
  // which a writer never changes, so a reader may let go of its lock here.
  std::function<void()> indexRead;
};

struct SearchHit {
  TEXTPTR offset = 0;
  double score = 0;  // with rank
};

// A word or prefix whose key holds documents, none of which holds it.
struct AbsentWord {
  std::string typed;
  std::vector<std::string> keyWords;  // words of its key the documents hold
};

struct SearchOutcome {
  std::vector<SearchHit> hits;        // in insertion order, or by rank
  std::vector<std::string> missing;   // query words (and prefixes) without a key
  std::vector<AbsentWord> absent;     // with no hit: words of a key but not in its documents
  int64_t textsRead = 0;              // texts searched
  int64_t notInExact = 0;             // of those, documents EXACTFILE does not hold
  // EXACTFILE's answer of each term of the query it was asked for (null
  // for the others), for MatchCounts.
  std::vector<std::shared_ptr<const ExactAnswer>> answers;
};

// Runs a query: candidates from the posting lists (merges of sorted offset
// lists), confirmed in the text of the candidates only where the keys
// cannot tell; each part of an AND looks only at the documents the parts
// before it left. False on damage, with the reason in *error.
bool runQuery(const Query& query, IndexReader& index, const SearchOptions& options, SearchOutcome* outcome,
              std::string* error);
