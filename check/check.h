// check/: the checker of a database (checkDatabase.cpp, a file for each
// structure beside it on checker.h, EXACTFILE's part in
// checkExactInto.cpp), what the programs refuse at opening
// (databaseOpeningRefusal.cpp), and the core the rebuild and the compaction
// share: the rebuild's names, the derived files (derivedFiles.h) and the
// compaction (compaction.h). It may include exactindex/, catalogue/, SRC/
// and platform/.
//
// The structural check of a database: every rule of the layouts of
// B-TREE_FILE, POSTINGSFILE, TEXTFILE and NAMESFILE (see def.h), checked on the files
// themselves. Used by the property tests and by the companion tools.
//
// Rules checked, in this order:
//  1. TEXTFILE: empty, or its first byte is a TAG; every TAG opens a document.
//  2. POSTINGSFILE: at least its header of 100 free-list heads; its size
//     ends on a whole 8-byte field.
//  3. B-TREE_FILE: a whole number of pages, at least one.
//  4. Every page is reached from page 1 exactly once (no cycle, no page
//     reached twice, no orphan), no deeper than MAX_TREE_DEPTH, and carries
//     its own number, a known type, entries that fit, the byte count of its
//     entries, PAGE_FILLER behind them, keys of 1 to min(100, PAGESIZE - 60)
//     lower-case letters in strictly ascending key order (CompareKeys).
//  5. The keys below a separator are not greater than it, the keys right of
//     it greater; all leaves lie at one depth; the leaf chain runs through
//     the leaves in key order and ends with NO_NEXT_LEAF.
//  6. Every leaf's posting record lies on a record boundary inside the file,
//     its count is at least 1, the record of the class its count gives fits
//     in the file, and its offsets are documents of TEXTFILE in
//     non-decreasing order.
//  7. Free lists: every record on list k lies inside the file as a record of
//     class k, no list returns to a record (cycle) or joins another list.
//  8. No two records (in use or free) overlap; no record is both free and in
//     use, or used by two keys.
//  9. No rebuild stopped between replacing POSTINGSFILE and B-TREE_FILE.
// 10. When rules 1 to 9 hold: the last document of TEXTFILE (or every
//     document) is indexed completely: each word of it the tree can hold
//     is a key whose list holds its offset. So is each document whose
//     catalogue record is not committed, and each one from the catalogue's
//     start on that has no record: an insertion stopped part-way may have
//     been followed by others. A TAG byte inside a catalogued file starts
//     no document here.
// 11. NAMESFILE (when there is one) reads back whole (catalogue.h): its
//     header and every record check out (their checksums, in the current
//     format), nothing is cut short; it is of this TEXTFILE; each record
//     stands at a document of the length and content (hash) it records,
//     each `replaces` names an older document of the same path, and no
//     insertion whose document is in TEXTFILE is left uncommitted or with a
//     torn commit. Deep, each record's word count is the document's.
//     Damage is read past (salvageCatalogue), each stretch reported.
//     Documents older than its start, and documents after it inserted
//     without a record (NAMESFILE could not record them), are counted.
// Bytes of POSTINGSFILE in no record (left by an insertion that stopped
// after its record was made) are counted, not reported: they lose space,
// not data.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The names wordindex-rebuild builds the new index files under, beside the
// old ones; POSTINGSFILE is replaced first, B-TREE_FILE next, then the
// search's exact-word index (exactindex/), which is derived from TEXTFILE
// alone.
inline constexpr const char* REBUILD_BTREE_FILE = "B-TREE_FILE.rebuild";
inline constexpr const char* REBUILD_POSTINGSFILE = "POSTINGSFILE.rebuild";
inline constexpr const char* REBUILD_EXACTFILE = "EXACTFILE.rebuild";

// The report keeps this many problem lines; further problems are counted.
inline constexpr size_t MAX_REPORTED_PROBLEMS = 1000;

struct CheckSummary {
  int64_t pages = 0;        // whole pages of B-TREE_FILE
  int64_t keys = 0;         // leaf entries reached from page 1
  int64_t postings = 0;     // document offsets in the posting lists of those keys
  int64_t documents = 0;    // TAG bytes in TEXTFILE
  int64_t freeRecords = 0;  // records on the free lists
  int64_t unusedBytes = 0;  // bytes of POSTINGSFILE after its header in no record
  bool catalogued = false;  // NAMESFILE exists
  int64_t named = 0;        // documents with a record in NAMESFILE
  int64_t unnamed = 0;      // documents older than the catalogue's start
  int64_t unrecorded = 0;   // documents from its start on without a record
  int64_t removed = 0;      // documents whose files are gone (removal records)
};

struct CheckReport {
  std::string ioError;                // set when a file could not be read; nothing else is then meaningful
  std::vector<std::string> problems;  // the first MAX_REPORTED_PROBLEMS, one line each
  // Lines that report no problem: files a stopped rebuild left beside whole
  // ones, a catalogue of the older format.
  std::vector<std::string> notes;
  int64_t problemCount = 0;           // every problem found
  CheckSummary summary;

  // Counts a problem, and keeps its line while fewer than
  // MAX_REPORTED_PROBLEMS are kept.
  void addProblem(std::string line) {
    if (problems.size() < MAX_REPORTED_PROBLEMS) problems.push_back(std::move(line));
    problemCount++;
  }
};

// Reads "parms" of the working directory into the settings as setparms
// does, but reports a missing or bad file in *error and returns false
// instead of ending the process.
bool loadParms(std::string* error);

// Which documents rule 10 rescans: the last and those the catalogue marks
// as unfinished or does not record (what an interrupted insertion leaves
// incomplete), every one, or none (a test that indexes words apart from any
// text).
enum class DocumentCheck { Last, Every, None };

// Checks the database files in `dir` against PAGESIZE and LISTSIZE as they
// are set. Opens the files read-only and changes nothing.
CheckReport checkDatabase(const std::string& dir, DocumentCheck documents = DocumentCheck::Last);

// EXACTFILE's check (exactindex/'s checkExactIndex, the last document or
// every one), its problems added to a report of checkDatabase; the summary
// line for EXACTFILE, or "" when there is none.
std::string checkExactInto(const std::string& dir, bool every, CheckReport* report);

// The problem line of rule 9 when a rebuild of `dir` stopped between its
// two renames (every program refuses such a directory), or "".
std::string halfRebuildProblem(const std::string& dir);

// What dbopen refuses beside its own rules (SRC/openingCheck.h, set by
// installLayers): a half rebuild of the working directory, or a parms that
// is not the one NAMESFILE records for existing index files. "" when none.
std::string databaseOpeningRefusal(bool indexFilesExist);

// "pages 3, keys 6, postings 7, documents 2, free records 1", and when
// NAMESFILE exists a second line "named documents 2, documents without a
// name (older than the catalogue) 0", followed by ", (inserted without a
// record) N" when there are such documents.
std::string summaryLine(const CheckSummary& s);

// The check's report as the programs print it, a line each, handed to
// `line` in order: the problems kept, the notes, the summary, EXACTFILE's
// line (`exact`, when not ""). With `verdict` (wordindex-check) also a line
// for the problems found beyond those kept, and last "no problems found"
// or "N problems found"; without it (wordindex-rebuild, whose exit status
// tells) neither.
void reportLines(const CheckReport& r, const std::string& exact, bool verdict,
                 const std::function<void(const char* line)>& line);
