// The query engine of wordindex-search: parsing a query from arguments,
// reading keys and posting lists without trusting them, merging sorted
// offset lists, confirming phrases and exact words in a document's text,
// ranking, snippets and nearest keys. It reads the database files through
// the library's streams (fpbtree, fppost, fptext) and never writes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "PageView.h"
#include "Stream.h"
#include "def.h"
#include "exactIndex.h"

// ---------------------------------------------------------------- queries

// One term of a query, as parsed from one argument.
struct QueryTerm {
  enum class Kind { Word, Prefix, Phrase };
  Kind kind = Kind::Word;
  std::string typed;               // the argument as given, for messages
  std::vector<std::string> words;  // lower case; Prefix: the letters before the star
  // Per word: its posting list holds every document with the word (it is
  // not a common word once lower-cased). A phrase's other words are only
  // checked in the text.
  std::vector<bool> indexed;
  bool negated = false;
};

// A document matches when every clause holds; a clause holds when one of
// its terms does (terms joined by OR). A negated term is a clause of its
// own and holds when the term does not.
struct Query {
  std::vector<std::vector<QueryTerm>> clauses;
  bool exact = false;  // a word must stand in the text as typed (case folded)
};

// Parses the query arguments. A common word is dropped with a line in
// *notes. False on a usage error, with the reason in *error (e.g.
// `gpl-2: a word is letters A-Z only; try "gpl"`).
bool parseQuery(const std::vector<std::string>& args, bool exact, Query* query, std::string* error,
                std::vector<std::string>* notes);

// The words the scanner cuts from `text`, as one string with a blank
// between them (as read, not folded).
std::string scannerWords(std::string_view text);

// ---------------------------------------------------------------- the index

// Read access to B-TREE_FILE and POSTINGSFILE that checks every page,
// record and offset as it reads them: damage is an error with its reason,
// never followed, and never ends the process. REQUIRES: the settings of
// parms loaded and fpbtree, fppost, fptext open.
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
  // key order: one descent, then one run along the leaf chain.
  bool keyRange(double low, double high, std::vector<POSTINGSPTR>* records);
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

// One word of a document's text as the scanner cuts it.
struct TextWord {
  size_t start = 0;  // offset in the text
  size_t length = 0;  // the whole run of letters
  size_t line = 0;    // from 1
};

// The text of one document (the bytes after its TAG up to the next TAG or
// the end of TEXTFILE). `text` views TEXTFILE as mapped, or `owned`.
// cutWords adds the words and a lower-cased copy.
struct DocumentText {
  TEXTPTR offset = 0;
  std::string_view text;
  std::string owned;
  std::string folded;
  std::vector<TextWord> words;

  // The word as the scanner hands it over (at most WORD_SIZE - 1 letters).
  std::string_view word(size_t i) const {
    return {folded.data() + words[i].start, std::min<size_t>(words[i].length, WORD_SIZE - 1)};
  }
  // Holds a text of its own (tests).
  void assign(std::string bytes) {
    owned = std::move(bytes);
    text = owned;
    words.clear();
  }
};

// Reads the document at `offset`, words not yet cut; false when no TAG
// stands there. The text stays valid while TEXTFILE is open; it is read in
// place in fptext's mapping, on any thread: a caller asks
// fptext->shortened() before it trusts what it found.
bool readDocument(TEXTPTR offset, DocumentText* doc);
// n bytes of a database file at `off` into buf, from its mapping when
// there is one: false, with the reason, when they are not all there or
// another program shortened the file under the mapping (never a SIGBUS,
// never the end of the process).
bool readFileBytes(Stream& file, int64_t off, void* buf, size_t n, std::string* error);
// The words of the text, as the scanner cuts them, into doc->words, and
// doc->folded.
void cutWords(DocumentText* doc);
// How many words the scanner cuts from a text.
size_t countWords(std::string_view text);

// Where a term matches in a document: the first word of each match (a
// phrase's match covers `span` words).
struct TermMatches {
  std::vector<size_t> at;  // indexes into DocumentText::words
  size_t span = 1;
};

// The matches of a term in a document's text: a word matches when it is
// indexed under the term's key (a word that is not a common word as read,
// lower-cased, of the same key) or, when exact, when it is the term's
// word; a prefix when the word begins with it (or is of its key, for a
// prefix of 8 or more letters); a phrase when its words follow one another
// in the text, compared lower-cased.
// REQUIRES: cutWords done.
TermMatches findMatches(const QueryTerm& term, bool exact, const DocumentText& doc);
// The number of those matches, up to `limit` (0: all), found without
// cutting the text into words: a search of the text for the term's
// letters in either case, each place judged as findMatches judges it.
size_t countMatches(const QueryTerm& term, bool exact, const DocumentText& doc, size_t limit = 0);
// Whether the run of letters [s, e) of the text is a word of a word or
// prefix term (`weight`: the weight of the term's word).
bool runMatchesTerm(const QueryTerm& term, bool exact, const DocumentText& doc, size_t s, size_t e, double weight);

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

// What EXACTFILE says of one term: the documents (by their number there,
// ascending) in which it matches, each with its number of matches, as
// findMatches would count them in the text. `known` is false for a term
// EXACTFILE cannot answer (a phrase with a word that is common in lower
// case): its matches are looked for in the text.
struct ExactAnswer {
  bool known = false;
  std::vector<uint32_t> docs;
  std::vector<uint32_t> tf;
  // The matches in document `doc` (0: none); `cursor` starts at 0 and only
  // moves forward, so asking for ascending documents is one merge.
  uint32_t at(uint32_t doc, size_t* cursor) const;
};
bool exactAnswer(const QueryTerm& t, bool exact, const ExactReader& ix, ExactAnswer* out, std::string* error);

// ---------------------------------------------------------------- output

// A JSON string literal of any bytes: valid UTF-8 passes as it is, control
// characters, quote and backslash are escaped, and each byte of an invalid
// sequence becomes U+FFFD; *lossy is set when that happened.
std::string jsonString(std::string_view bytes, bool* lossy = nullptr);

// How snippets mark the query's words.
enum class MarkStyle { Brackets, Colour };

// One line of a document's text around its first match, about `width`
// characters, cut at word boundaries; the words of `marks` (indexes into
// doc.words) are marked; bytes that are not printable are shown as \xNN.
std::string makeSnippet(const DocumentText& doc, const std::vector<size_t>& marks, MarkStyle style,
                        size_t width = 120);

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
  // EXACTFILE, when it may be used: the documents it holds are judged by
  // it, without their text.
  const ExactReader* exact = nullptr;
  // It holds every document of TEXTFILE: every term is answered by it.
  bool exactComplete = false;
};

struct SearchHit {
  TEXTPTR offset = 0;
  double score = 0;  // with rank
};

struct SearchOutcome {
  std::vector<SearchHit> hits;        // in insertion order, or by rank
  std::vector<std::string> missing;   // query words (and prefixes) without a key
  int64_t textsRead = 0;              // documents whose text was read
  int64_t notInExact = 0;             // of those, documents EXACTFILE does not hold
};

// What a look at one candidate found.
struct Verdict {
  bool match = false;
  bool textRead = false;
  bool failed = false;  // its text could not be read (no TAG at its offset)
  double length = 0;    // with rank: its length in words
  std::vector<double> tf;  // with rank: per term that is not negated
};
using Judge = std::function<bool(TEXTPTR, DocumentText&, Verdict*)>;

// Judges the documents on several threads, each with a text buffer of its
// own, into (*verdicts)[i] for docs[i]. With a limit, in rounds of a few
// hundred documents until `limit` matched (so few are read past the last
// one needed): the verdicts then cover the documents up to there. False
// when a judge failed (that verdict says failed).
bool judgeDocuments(const DocList& docs, size_t limit, const Judge& judge, std::vector<Verdict>* verdicts);

// Runs a query: candidates from the posting lists (merges of sorted offset
// lists), confirmed in the text of the candidates only where a phrase, an
// exact word or a ranking needs it. False on damage, with the reason in
// *error.
bool runQuery(const Query& query, IndexReader& index, const SearchOptions& options, SearchOutcome* outcome,
              std::string* error);

// The matches of the query's terms that are not negated in a document, as
// the words to mark (indexes into doc.words, ascending, each once).
// REQUIRES: cutWords done.
std::vector<size_t> queryMarks(const Query& query, const DocumentText& doc);
