// The output forms of wordindex-search, one printer each: paths, count,
// lines, JSON and snippets. A printer is given the matching documents in
// the order they are shown and writes them as they come; a document's
// text is looked at in place, its lines as they are found.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "names.h"
#include "query/query.h"

// Standard output. TEXTFILE and NAMESFILE are read in place: what another
// program cut off meanwhile reads as zeros, so each piece is written only
// once it is known that neither was shortened while it was made.
class Output {
 public:
  explicit Output(const DocumentNames& names) : names_(names) {}
  // False, with the reason in error(), when a file was shortened.
  bool write(std::string_view piece);
  bool fail(std::string reason) {
    error_ = std::move(reason);
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  const DocumentNames& names_;
  std::string error_;
};

// What every printer needs to know.
struct PrintSettings {
  const Query& query;
  const DocumentNames& names;
  Output& out;
  bool colour = false;   // as grep colours: paths, line numbers, separators, matches
  bool rank = false;     // JSON: each document's score
  bool lines = false;    // JSON: the matched lines
  bool snippet = false;  // JSON: the snippet
  // The terms' matches in the documents EXACTFILE holds, so that a pass
  // through a text ends after its last match; null: none known.
  MatchCounts* counts = nullptr;
};

class Printer {
 public:
  virtual ~Printer() = default;
  // One matching document; false on an error, with the reason in the
  // output's error().
  virtual bool document(const SearchHit& hit) = 0;
  // After the last one, with the number of documents shown.
  virtual bool finish(size_t shown) {
    (void)shown;
    return true;
  }
};

std::unique_ptr<Printer> pathsPrinter(const PrintSettings& s);
std::unique_ptr<Printer> countPrinter(const PrintSettings& s, bool json);
std::unique_ptr<Printer> linesPrinter(const PrintSettings& s);
std::unique_ptr<Printer> jsonPrinter(const PrintSettings& s);
std::unique_ptr<Printer> snippetsPrinter(const PrintSettings& s);

// The colours of grep's output (its default GREP_COLORS), each followed by
// the erasure to the end of the line that grep writes with it.
namespace grepColour {
inline constexpr const char* kPath = "\033[35m\033[K";
inline constexpr const char* kLineNumber = "\033[32m\033[K";
inline constexpr const char* kSeparator = "\033[36m\033[K";
inline constexpr const char* kMatch = "\033[01;31m\033[K";
inline constexpr const char* kEnd = "\033[m\033[K";
}  // namespace grepColour

// `text` in `colour` when `on`.
std::string painted(std::string_view text, const char* colour, bool on);

// The matched lines of document d (its text read into `text`), as
// forEachMatchedLine gives them, with the counts of EXACTFILE when it holds
// d; false, with the reason in s.out's error(), when EXACTFILE is damaged.
bool forEachShownLine(const PrintSettings& s, TEXTPTR d, const DocumentText& text,
                      const std::function<bool(const MatchedLine&)>& line);

// Reads the text of a document to be printed; false, with the reason in
// s.out's error(), when it cannot be (a file shortened, no TAG there).
bool readShownDocument(const PrintSettings& s, TEXTPTR d, DocumentText* text);
