// The structural check of the three database files (the rules are listed in
// check.h), with its two helpers: loading parms without ending the process
// and the summary line. This file holds the run, which checks each
// structure in turn (checkTree.cpp, checkPostings.cpp, checkDocuments.cpp,
// checkCatalogue.cpp; the class in checker.h), and the rebuild's leftovers.
#include "check.h"
#include "checker.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "compaction.h"
#include "ops.h"

namespace checkerDetail {

void Checker::problem(std::string line) { report_.addProblem(std::move(line)); }

// Keeps only the first failure in ioError, so a later one that follows from it cannot hide the
// cause. The false return tells the caller not to use buf.
bool Checker::readAt(Stream& s, int64_t off, void* buf, size_t n) {
  if (s.readAllAt(off, buf, n)) return true;
  if (report_.ioError.empty())
    report_.ioError = fmt("cannot read %zu bytes of %s at offset %lld", n, s.name().c_str(), static_cast<ll>(off));
  return false;
}

std::unique_ptr<Stream> Checker::openFile(const char* name) {
  std::string path = dir_ + "/" + name;
  auto s = Stream::open(path.c_str(), Stream::Mode::ReadOnly);
  if (!s && report_.ioError.empty()) report_.ioError = fmt("cannot open %s: %s", path.c_str(), strerror(errno));
  return s;
}

// The order matters: readNames sizes its tables by tags_, so the text is scanned before it, and
// checkCatalogue reports from the names_ and fit_ that readNames fills. The report is moved out,
// so a Checker is good for one run.
CheckReport Checker::run() {
  btree_ = openFile("B-TREE_FILE");
  post_ = openFile("POSTINGSFILE");
  text_ = openFile("TEXTFILE");
  // All three opens are tried, but ioError names the first that failed, and no rule is checked.
  if (!btree_ || !post_ || !text_) return std::move(report_);
  checkRebuildLeftovers();
  scanText();
  readPostingsHeader();
  walkTree();
  walkFreeLists();
  checkOverlaps();
  readNames();
  checkDocuments();
  checkCatalogue();
  return std::move(report_);
}

// The half-finished rebuild is a problem; other files of a rebuild that
// stopped stand beside whole ones: one line names them.
void Checker::checkRebuildLeftovers() {
  std::string line = halfRebuildProblem(dir_);
  if (!line.empty()) {
    problem(std::move(line));
    // The notes below call the database's files whole, which does not hold after a half-finished
    // switch, so they are skipped.
    return;
  }
  std::string left;
  std::vector<const char*> rebuilt, compacted = {COMPACT_TEXTFILE};
  for (const DerivedFile& d : DERIVED_FILES) {
    // Inserting at the front reverses DERIVED_FILES: the exact-word index comes first, then the
    // B-tree, then the postings.
    rebuilt.insert(rebuilt.begin(), d.rebuilt);  // the one replaced last named first
    compacted.push_back(d.compacted);
  }
  rebuilt.push_back(REBUILD_NAMESFILE);
  compacted.push_back(COMPACT_NAMESFILE);
  for (const char* name : rebuilt) {
    struct stat st;
    // lstat looks at the name itself, so a symbolic link whose target is gone is still listed.
    if (lstat((dir_ + "/" + name).c_str(), &st) == 0) left += (left.empty() ? "" : ", ") + std::string(name);
  }
  if (!left.empty())
    report_.notes.push_back(left + ": left by a rebuild that stopped before it replaced the files (they are whole "
                                   "as they were); the next wordindex-rebuild removes them");
  left.clear();
  for (const char* name : compacted) {
    struct stat st;
    if (lstat((dir_ + "/" + name).c_str(), &st) == 0) left += (left.empty() ? "" : ", ") + std::string(name);
  }
  if (!left.empty())
    report_.notes.push_back(left + ": left by a compaction that stopped before it switched to its files (the old "
                                   "ones are whole); the next wordindex-rebuild removes them");
}

}  // namespace checkerDetail

using checkerDetail::Checker;
using checkerDetail::fmt;
using checkerDetail::ll;

CheckReport checkDatabase(const std::string& dir, DocumentCheck documents) {
  // The tables grow with the database, so running out of memory becomes an ioError in a fresh
  // report; whatever was found until then is dropped with the Checker.
  try {
    return Checker(dir, documents).run();
  } catch (const std::bad_alloc&) {
    CheckReport r;
    r.ioError = "not enough memory to check the database";
    return r;
  }
}

// Tells how far a switch got from which new names are still there, since a rename takes the new
// name away. The compaction is looked at first, and only one line is returned even if both cases
// hold.
std::string halfRebuildProblem(const std::string& dir) {
  struct stat st;
  auto exists = [&](const char* name) { return lstat((dir + "/" + name).c_str(), &st) == 0; };
  bool switching = exists(COMPACT_NAMESFILE);
  for (const DerivedFile& d : DERIVED_FILES) switching = switching || exists(d.compacted);
  // TEXTFILE is replaced first. If COMPACT_NAMESFILE is there but COMPACT_TEXTFILE is not, the
  // switch had begun; while COMPACT_TEXTFILE is still there, nothing has been replaced and
  // checkRebuildLeftovers only makes a note.
  if (!exists(COMPACT_TEXTFILE) && switching)
    return "TEXTFILE: a compaction stopped after it replaced TEXTFILE and before it replaced the other files; "
           "run wordindex-rebuild again to finish it";
  // errno is read only after the second stat has failed. ENOENT alone proves that the new postings
  // file is gone; another failure, such as a denied permission, says nothing about the rename.
  if (stat((dir + "/" + REBUILD_BTREE_FILE).c_str(), &st) == 0 &&
      stat((dir + "/" + REBUILD_POSTINGSFILE).c_str(), &st) != 0 && errno == ENOENT)
    return fmt("%s: a rebuild stopped after it replaced POSTINGSFILE and before it replaced B-TREE_FILE; "
               "run wordindex-rebuild again",
               REBUILD_BTREE_FILE);
  return "";
}

bool loadParms(std::string* error) {
  std::string text;
  if (!readParms(&text, error)) return false;
  int32_t ps;
  double gf;
  // A nonzero result is the error code that parmsMessage puts into words. The settings are changed
  // only after both steps succeed, so a bad parms leaves the earlier ones in force.
  if (int err = setparmsFrom(text.c_str(), &ps, &gf)) {
    *error = parmsMessage(err);
    return false;
  }
  useParms(ps, gf);
  return true;
}

std::string summaryLine(const CheckSummary& s) {
  std::string line =
      fmt("pages %lld, keys %lld, postings %lld, documents %lld, free records %lld", static_cast<ll>(s.pages),
          static_cast<ll>(s.keys), static_cast<ll>(s.postings), static_cast<ll>(s.documents),
          static_cast<ll>(s.freeRecords));
  if (s.catalogued)
    line += fmt("\nnamed documents %lld, documents without a name (older than the catalogue) %lld",
                static_cast<ll>(s.named), static_cast<ll>(s.unnamed));
  // Counts of zero are left out here and below: with unrecorded 0 and removed 3, the second line
  // goes straight from the unnamed count to the removed one.
  if (s.catalogued && s.unrecorded > 0)
    line += fmt(", (inserted without a record) %lld", static_cast<ll>(s.unrecorded));
  if (s.catalogued && s.removed > 0)
    line += fmt(", removed (their files gone) %lld", static_cast<ll>(s.removed));
  return line;
}
