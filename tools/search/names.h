// The catalogue's answers for the output of wordindex-search: the names of
// the documents, their lengths, and which of them are shown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "query/query.h"

class DocumentNames {
 public:
  // Reads NAMESFILE of the working directory (in place); false with the
  // reason when it is damaged.
  bool load(std::string* error);
  // The parms recorded in the catalogue agree with those set.
  bool parmsAgree() const;
  // Why NAMESFILE names nothing (it does not match TEXTFILE), or empty.
  const std::string& stale() const { return cat_.stale(); }
  // The documents the catalogue names, ascending. Their postings are taken
  // as documents without a look at TEXTFILE; a text read still checks its TAG.
  const std::vector<TEXTPTR>& offsets() const { return cat_.offsets(); }
  bool named(TEXTPTR d) const { return cat_.find(d) >= 0; }
  // Not shown: a document a newer insertion of its path replaced, one whose
  // file is gone (a removal record), and one whose insertion stopped before
  // it committed (it may be half indexed).
  bool visible(TEXTPTR d) const;
  // The recorded words and bytes of a document, or -1 without a record.
  int64_t words(TEXTPTR d) const;
  int64_t bytes(TEXTPTR d) const;
  // The path as the catalogue holds it, or #OFFSET made in *scratch.
  std::string_view name(TEXTPTR d, std::string* scratch) const;
  // NAMESFILE is read in place: true, with the report, once another
  // program has shortened it.
  bool shortened(std::string* message) const { return cat_.shortened(message); }
  // N and the average length for BM25: the catalogue's documents, and the
  // documents older than the catalogue counted from TEXTFILE's TAG bytes
  // before it (their lengths then come from their own text). False when
  // TEXTFILE cannot be read.
  bool figures(RankFigures* f, std::string* error) const;

 private:
  CatalogueView cat_;
  std::vector<TEXTPTR> replaced_;  // documents a newer record of the same path replaces, ascending
  // Of the committed records, as a double: the recorded counts of a damaged
  // catalogue may be anything, and their sum must not overflow.
  double totalWords_ = 0;
};
